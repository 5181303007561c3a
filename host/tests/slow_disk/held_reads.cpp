/*
 * Defines the program's own read() and pread() family, which checks each descriptor against one
 * held file before going to the kernel. A HeldReads puts that file's device and inode into a
 * single shared state, and matching reads sleep there until let_go() or the time limit. As the
 * state is shared, only one HeldReads can be in use at a time.
 */
#include "held_reads.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

extern "C" long syscall(long number, ...) noexcept;

namespace vantrell::test_support {
namespace {

// A held read gives up waiting after this, so a test that never lets go still ends.
constexpr std::chrono::seconds kPatience{40};

struct Hold {
  std::atomic<bool> armed{false};
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool let_go = false;
};

Hold& hold() {
  static Hold state;
  return state;
}

void wait_if_held(int fd) {
  Hold& state = hold();
  if (!state.armed.load()) return;
  struct stat status;
  if (::fstat(fd, &status) != 0) return;
  std::unique_lock lock(state.mutex);
  if (state.let_go || status.st_dev != state.device || status.st_ino != state.inode) return;
  state.held = true;
  state.changed.notify_all();
  // Waiting gives up the mutex, so let_go() and other reads can take it. When the limit passes,
  // the read goes on to the kernel all the same.
  state.changed.wait_for(lock, kPatience, [&] { return state.let_go; });
}

}  // namespace

HeldReads::HeldReads(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("no file to hold");
  Hold& state = hold();
  std::lock_guard guard(state.mutex);
  state.device = status.st_dev;
  state.inode = status.st_ino;
  state.held = false;
  state.let_go = false;
  state.armed = true;
}

HeldReads::~HeldReads() {
  // Disarming alone would not wake reads already asleep; they would wait out their 40 seconds.
  let_go();
  hold().armed = false;
}

bool HeldReads::wait_until_held() {
  Hold& state = hold();
  std::unique_lock lock(state.mutex);
  // held stays set once a read has waited, so one that came before this call counts too.
  return state.changed.wait_for(lock, kPatience, [&] { return state.held; });
}

void HeldReads::let_go() {
  Hold& state = hold();
  std::lock_guard guard(state.mutex);
  state.let_go = true;
  state.changed.notify_all();
}

}  // namespace vantrell::test_support

// The C library's reads, held for the one file. The checked forms are what the compiler calls
// when it knows the buffer's size (_FORTIFY_SOURCE).
extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  vantrell::test_support::wait_if_held(fd);
  // The raw system call, since read() here would call itself.
  return syscall(SYS_read, fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  vantrell::test_support::wait_if_held(fd);
  return syscall(SYS_pread64, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return read(fd, buffer, count); }

ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
  return pread(fd, buffer, count, offset);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
  return pread(fd, buffer, count, offset);
}
}
