// POSIX file replacement: mkstemp in the target's folder, fsync, rename, fsync of the folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace vantrell::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryInfix = ".tmp-";

// Closes a descriptor on every way out.
class Fd {
 public:
  // Takes ownership of the descriptor; the -1 of a failed open is accepted and never closed.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, because close() can report a failed write-back that must not go unnoticed.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Reads errno, so call it before anything else that may change it.
Error errno_error(std::string_view what, const fs::path& path) {
  return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno), errno);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take only part: of 10 bytes with 4 taken, the next pass offers the remaining 6.
    // After EINTR nothing was taken, so the same bytes are offered again.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string temporary_prefix(const fs::path& file) {
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += kTemporaryInfix;
  return prefix;
}

// Makes the rename itself durable. Some file systems cannot flush a folder and say so with
// EINVAL; the rename has happened there all the same.
Status flush_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error("cannot open the folder", folder);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_error("cannot flush", folder);
  return Unit{};
}

}  // namespace

// For "state.json" the prefix is ".state.json.tmp-", 16 characters, so only names of 22 characters
// that start with it match.
bool is_temporary_of(const fs::path& file, std::string_view name) {
  const std::string prefix = temporary_prefix(file);
  // mkstemp puts exactly six characters after the prefix.
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

Status replace_file_atomically(const fs::path& file, std::string_view bytes) {
  // A bare file name has an empty parent path, and "." stands in for it. The temporary must share
  // the target's folder because rename() cannot cross file systems.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("cannot create the folder " + folder.string() + ": " + error.message());

  std::string name = (folder / temporary_prefix(file)).string() + "XXXXXX";
  // mkostemp writes the chosen name over the six X's, so it needs a writable, null-terminated
  // buffer; the real name is read back from it.
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno_error("cannot create a temporary file in", folder);
  const fs::path temporary(pattern.data());

  // The failure is built before this runs, so unlink() cannot disturb the errno it reports.
  const auto give_up = [&](Error failure) -> Status {
    ::unlink(temporary.c_str());
    return failure;
  };
  if (!write_all(fd.get(), bytes)) return give_up(errno_error("cannot write", temporary));
  // Must come before the rename: otherwise the new name could reach the disk ahead of the
  // contents, and a crash would leave an incomplete file under it.
  if (::fsync(fd.get()) != 0) return give_up(errno_error("cannot flush", temporary));
  if (!fd.close()) return give_up(errno_error("cannot close", temporary));
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return give_up(errno_error("cannot replace", file));
  }
  // After the rename nothing is left under the temporary's name, so this step does not go through
  // give_up.
  return flush_folder(folder);
}

Status append_to_file(const fs::path& file, std::string_view bytes, bool flush) {
  // O_APPEND makes each write land at the current end of the file. The mode counts only when the
  // file is created, and a missing folder is an error here.
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno_error("cannot open", file);
  if (!write_all(fd.get(), bytes)) return errno_error("cannot write", file);
  if (flush && ::fdatasync(fd.get()) != 0) return errno_error("cannot flush", file);
  if (!fd.close()) return errno_error("cannot close", file);
  return Unit{};
}

void remove_stale_temporaries(const fs::path& file, std::chrono::seconds age) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  const auto now = fs::file_time_type::clock::now();
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!is_temporary_of(file, it->path().filename().string())) continue;
    std::error_code ignored;
    const auto written = it->last_write_time(ignored);
    // A temporary that another writer renames or removes during the scan gives an error here and
    // is skipped. With an age of 60 seconds, one written exactly 60 seconds ago stays.
    if (!ignored && now - written > age) fs::remove(it->path(), ignored);
  }
}

}  // namespace vantrell::platform
