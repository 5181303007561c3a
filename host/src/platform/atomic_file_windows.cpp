// Windows file replacement: a new file with a unique name in the target's folder, FlushFileBuffers,
// then MoveFileExW over the target with MOVEFILE_WRITE_THROUGH. Paths stay UTF-16 throughout, so
// a user or file name outside the ANSI code page works.
//
// Why MoveFileExW and not ReplaceFileW: a move within one volume is a single rename, which NTFS
// journals, so the target's name always leads to the old or the new complete file. ReplaceFileW
// is several steps (it carries attributes, ACLs and streams across) and documents failures,
// ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2), that leave no file under the target's name at all. Nothing
// about the stores' files is worth keeping from the old copy, so the plain rename is the one.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "platform/atomic_file.h"

namespace vantrell::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kTemporaryInfix = L".tmp-";
constexpr std::size_t kSuffixLength = 6;  // as mkstemp makes on POSIX, so both name alike

// Closes a handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now, so that a failure to close is seen before the rename.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", length);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return utf8(message);
}

Error system_error(std::string_view what, const fs::path& path, DWORD code) {
  return fail(std::string(what) + " " + utf8(path.native()) + ": " + system_text(code),
              static_cast<int>(code));
}

std::wstring temporary_prefix(const fs::path& file) {
  std::wstring prefix = L".";
  prefix += file.filename().native();
  prefix += kTemporaryInfix;
  return prefix;
}

// Names only need to differ, and CREATE_NEW guarantees that they do; mixing the process, the
// clock and a counter just makes a clash with another writer unlikely on the first try.
std::wstring random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^
                    (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                    (::GetCurrentThreadId() * 0x9e3779b97f4a7c15ULL) ^
                    (++counter * 0xbf58476d1ce4e5b9ULL);
  // splitmix64's finaliser spreads the inputs' few changing bits over the whole word.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    suffix += kAlphabet[x % 62];
    x /= 62;
  }
  return suffix;
}

struct Temporary {
  fs::path path;
  HANDLE handle;
};

Result<Temporary> create_temporary(const fs::path& folder, const fs::path& file) {
  const std::wstring prefix = temporary_prefix(file);
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
    std::wstring name = prefix;
    name += random_suffix();
    fs::path path = folder / name;
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Temporary{std::move(path), handle};
    code = ::GetLastError();
  }
  return system_error("cannot create a temporary file in", folder, code);
}

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A virus scanner or a search indexer may hold the target open for a moment without letting it
// be renamed over; the write runs on the stores' own thread, so waiting a little costs nothing.
bool move_over(const fs::path& from, const fs::path& to) {
  DWORD pause = 10;
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD code = ::GetLastError();
    const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (!busy || attempt == 4) {
      ::SetLastError(code);
      return false;
    }
    ::Sleep(pause);
    pause *= 2;
  }
}

}  // namespace

bool is_temporary_of(const fs::path& file, std::string_view name) {
  const std::string prefix = utf8(temporary_prefix(file));
  return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix);
}

Status replace_file_atomically(const fs::path& file, std::string_view bytes) {
  const fs::path folder = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail("cannot create the folder " + utf8(folder.native()) + ": " + error.message(),
                error.value());
  }

  auto created = create_temporary(folder, file);
  if (!created) return created.error();
  const fs::path temporary = std::move(created->path);
  Handle handle(created->handle);

  const auto give_up = [&](std::string_view what, const fs::path& path) -> Status {
    const DWORD code = ::GetLastError();
    if (handle.valid()) handle.close();
    ::DeleteFileW(temporary.c_str());
    return system_error(what, path, code);
  };
  if (!write_all(handle.get(), bytes)) return give_up("cannot write", temporary);
  if (!::FlushFileBuffers(handle.get())) return give_up("cannot flush", temporary);
  if (!handle.close()) return give_up("cannot close", temporary);
  // With MOVEFILE_WRITE_THROUGH the call returns only once the rename is on disk; it takes the
  // place of the folder flush that POSIX needs.
  if (!move_over(temporary, file)) return give_up("cannot replace", file);
  return Unit{};
}

// The file inherits the folder's access list: the program's folders are the user's own.
Status append_to_file(const fs::path& file, std::string_view bytes, bool flush) {
  Handle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return system_error("cannot open", file, ::GetLastError());
  if (!write_all(handle.get(), bytes)) return system_error("cannot write", file, ::GetLastError());
  if (flush && !::FlushFileBuffers(handle.get())) {
    return system_error("cannot flush", file, ::GetLastError());
  }
  if (!handle.close()) return system_error("cannot close", file, ::GetLastError());
  return Unit{};
}

void remove_stale_temporaries(const fs::path& file, std::chrono::seconds age) {
  const fs::path folder = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
  const std::wstring prefix = temporary_prefix(file);
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  const auto now = fs::file_time_type::clock::now();
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::wstring name = it->path().filename().native();
    if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    const auto written = it->last_write_time(ignored);
    if (!ignored && now - written > age) fs::remove(it->path(), ignored);
  }
}

}  // namespace vantrell::platform
