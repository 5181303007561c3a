#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace vantrell::test_support {

// Another program's lease on a file, as a Samba or NFS server takes one for its client. It is a
// write lease: anyone who opens the file, even to read, waits until the holder lets go, or until
// the kernel's lease-break time (45 s by default) runs out; an open that must not wait is refused
// at once. The lease is taken by this process, which needs to own the file or be root; the
// kernel's notice that someone wants the file (SIGIO) is ignored while it is held, as a slow
// client's would be.
class LeasedFile {
 public:
  explicit LeasedFile(const std::filesystem::path& path) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &saved_);
    // A write lease is taken through a descriptor open for writing, the file's only one.
    handle_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (handle_ < 0 || ::fcntl(handle_, F_SETLEASE, F_WRLCK) != 0) {
      release();
      throw std::runtime_error("could not take a lease on " + path.string());
    }
  }
  ~LeasedFile() { release(); }
  LeasedFile(const LeasedFile&) = delete;
  LeasedFile& operator=(const LeasedFile&) = delete;

  // Lets go: whoever waits to open the file goes on.
  void release() {
    if (handle_ >= 0) {
      ::fcntl(handle_, F_SETLEASE, F_UNLCK);
      ::close(handle_);
      handle_ = -1;
    }
    if (signal_saved_) {
      ::sigaction(SIGIO, &saved_, nullptr);
      signal_saved_ = false;
    }
  }

 private:
  int handle_ = -1;
  struct sigaction saved_ = {};
  bool signal_saved_ = true;
};

}  // namespace vantrell::test_support
