// The C library's opens are checked against one path before they go to the kernel. Fortified
// headers declare open() as an inline wrapper, which this file could not define again.
#undef _FORTIFY_SOURCE
#include "swapped_at_open.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" long syscall(long number, ...) noexcept;

namespace vantrell::test_support {
namespace {

struct Armed {
  std::mutex mutex;
  std::string path;  // empty: nothing to swap
  SwappedAtOpen::Swap swap;
  bool swapped = false;
};

Armed& armed() {
  static Armed state;
  return state;
}

// Swaps the armed path, once, if `path` names it.
void swap_if_armed(const char* path) {
  Armed& state = armed();
  std::lock_guard guard(state.mutex);
  if (state.path.empty() || path == nullptr || state.path != path) return;
  state.path.clear();
  state.swap(path);
  state.swapped = true;
}

int open_at(int folder, const char* path, int flags, mode_t mode) {
  swap_if_armed(path);
  return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

// The mode that comes with a file the open may create.
mode_t mode_of(int flags, va_list& rest) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(rest, int));
}

}  // namespace

SwappedAtOpen::SwappedAtOpen(const std::filesystem::path& path, Swap swap) {
  Armed& state = armed();
  std::lock_guard guard(state.mutex);
  state.path = path.string();
  state.swap = std::move(swap);
  state.swapped = false;
}

SwappedAtOpen::~SwappedAtOpen() {
  Armed& state = armed();
  std::lock_guard guard(state.mutex);
  state.path.clear();
  state.swap = nullptr;
}

bool SwappedAtOpen::swapped() const {
  Armed& state = armed();
  std::lock_guard guard(state.mutex);
  return state.swapped;
}

}  // namespace vantrell::test_support

// The C library's opens, by each name a caller may reach them under.
extern "C" {

using vantrell::test_support::mode_of;
using vantrell::test_support::open_at;

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  return open_at(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  return open_at(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  return open_at(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_of(flags, rest);
  va_end(rest);
  return open_at(folder, path, flags, mode);
}

// The checked forms that fortified callers reach when they give no mode.
int __open_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_at(AT_FDCWD, path, flags, 0); }
int __openat_2(int folder, const char* path, int flags) { return open_at(folder, path, flags, 0); }
int __openat64_2(int folder, const char* path, int flags) {
  return open_at(folder, path, flags, 0);
}
}
