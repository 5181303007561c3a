#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "lib/result.h"
#include "platform/chosen_file.h"

namespace vantrell::platform {
namespace {

namespace fs = std::filesystem;

// The time as std::filesystem gives it for the same file, to the nanosecond.
fs::file_time_type modified_of(const struct stat& status) {
  using namespace std::chrono;
  const auto since_epoch = seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec);
  return file_clock::from_sys(sys_time<nanoseconds>(since_epoch));
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Same size and time. An editor that rewrites a file in place keeps its size but not its time.
bool same_size_and_time(const struct stat& status, const ChosenFile& chosen) {
  return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == chosen.size &&
         modified_of(status) == chosen.modified;
}

// Up to `into.size()` bytes from `offset`: fewer only where the file ends. Nothing on a read
// error.
std::optional<std::size_t> read_up_to(int handle, std::uint64_t offset, std::span<char> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = ::pread(handle, into.data() + filled, into.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

Result<ChosenFile> take_as_chosen(const fs::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("not a regular file");
  }
  return ChosenFile{path, static_cast<std::uint64_t>(status.st_size), modified_of(status),
                    identity_of(status)};
}

Result<OpenChosenFile> OpenChosenFile::open(const ChosenFile& chosen) {
  // O_NONBLOCK: opening a FIFO to read otherwise waits for a writer. O_NOCTTY: a terminal put in
  // the file's place must not become the program's. Links are followed; the identity tells
  // whether they led to the chosen file.
  int handle;
  do {
    handle = ::open(chosen.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) {
    if (errno == EMFILE || errno == ENFILE) return fail(FailureKind::kTooManyOpenFiles);
    // The non-blocking open of a file under another program's lease is refused at once.
    if (errno == EWOULDBLOCK) return fail(FailureKind::kFileInUse);
    return fail(FailureKind::kFileChanged);
  }
  OpenChosenFile opened(handle, chosen);
  struct stat status;
  if (::fstat(handle, &status) != 0 || identity_of(status) != chosen.identity ||
      !same_size_and_time(status, chosen)) {
    return fail(FailureKind::kFileChanged);
  }
  return opened;
}

OpenChosenFile::OpenChosenFile(OpenChosenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), chosen_(std::move(other.chosen_)) {}

OpenChosenFile& OpenChosenFile::operator=(OpenChosenFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    chosen_ = std::move(other.chosen_);
  }
  return *this;
}

OpenChosenFile::~OpenChosenFile() {
  if (handle_ >= 0) ::close(handle_);
}

Status OpenChosenFile::read_exact(std::uint64_t offset, std::span<char> into) const {
  if (read_up_to(handle_, offset, into) != into.size()) return fail(FailureKind::kFileChanged);
  return Unit{};
}

bool OpenChosenFile::ends_as_chosen() const {
  char extra;
  if (read_up_to(handle_, chosen_.size, std::span(&extra, 1)) != 0) return false;  // it grew
  struct stat status;
  return ::fstat(handle_, &status) == 0 && same_size_and_time(status, chosen_);
}

}  // namespace vantrell::platform
