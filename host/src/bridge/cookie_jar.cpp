#include "bridge/cookie_jar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
constexpr std::string_view kFileHeader = "# Netscape HTTP Cookie File\n";

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_all(const std::string& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buffer[16384];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Missing folders are made one level at a time so that each gets the owner-only mode (the jar
// holds session cookies).
void create_folders(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (fs::exists(folder, error)) return;
  create_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

bool is_flag(std::string_view field) { return field == "TRUE" || field == "FALSE"; }

bool is_integer(std::string_view field) {
  if (!field.empty() && field.front() == '-') field.remove_prefix(1);
  return !field.empty() &&
         std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

CookieJarFile CookieJarFile::at(std::string path) {
  create_folders(fs::path(path).parent_path());
  return CookieJarFile(std::move(path));
}

bool CookieJarFile::is_cookie_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 7) return false;
  bool controls = std::any_of(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  });
  if (controls) return false;
  std::string_view domain = fields[0];
  if (domain.starts_with(kHttpOnlyPrefix)) domain.remove_prefix(kHttpOnlyPrefix.size());
  if (domain.empty() || domain.front() == '#' || domain.find(' ') != std::string_view::npos) {
    return false;
  }
  return is_flag(fields[1]) && fields[2].starts_with('/') && is_flag(fields[3]) &&
         is_integer(fields[4]);
}

std::vector<std::string> CookieJarFile::load() const {
  std::string text;
  if (path_.empty() || !read_all(path_, text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    if (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix)) continue;
    // One bad line means the file is not ours (or damaged): start afresh rather than guess.
    if (!is_cookie_line(line)) return {};
    lines.emplace_back(line);
  }
  return lines;
}

Status CookieJarFile::save(const std::vector<std::string>& lines) const {
  if (path_.empty()) return fail("the cookie jar has no file");
  std::string text(kFileHeader);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }

  // mkstemp creates the file with mode 0600.
  std::string temporary = path_ + ".XXXXXX";
  Fd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return fail(errno_text("cannot create " + temporary));
  bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  int saved_errno = errno;
  if (::close(fd.release()) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    if (written) saved_errno = errno;
    ::unlink(temporary.c_str());
    errno = saved_errno;
    return fail(errno_text("cannot write " + path_));
  }

  // The rename is durable only once the folder's entry is on disk.
  fs::path folder = fs::path(path_).parent_path();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return Unit{};
}

}  // namespace vantrell::bridge
