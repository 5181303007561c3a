#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// Ways a file the user chose can be replaced behind the program's back by something that passes
// for it, or that never answers.
namespace vantrell::test_support {

// Another file beside `path` with the same size and time as it but other bytes.
inline std::filesystem::path make_twin(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::path twin = path.parent_path() / ("twin-of-" + path.filename().string());
  std::ofstream(twin, std::ios::binary) << std::string(fs::file_size(path), '#');
  fs::last_write_time(twin, fs::last_write_time(path));
  return twin;
}

// The path now leads, through a link, to another file of the same size and time.
inline void swap_for_link_to_twin(const std::filesystem::path& path) {
  const auto twin = make_twin(path);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(twin, path);
}

// Another file of the same size and time is moved over the path.
inline void move_twin_over(const std::filesystem::path& path) {
  std::filesystem::rename(make_twin(path), path);
}

// The path now names a FIFO: opening it to read waits for a writer that never comes.
inline void swap_for_fifo(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

// One change to a chosen file, and why it must be caught.
struct Swap {
  const char* reason;
  std::function<void(const std::filesystem::path&)> apply;
};

// Opens the FIFO for writing once, when the test ends or its patience runs out, which lets go of
// anyone stuck opening it to read: a regression fails the test instead of hanging it.
class FifoLetGo {
 public:
  static constexpr std::chrono::seconds kPatience{40};

  explicit FifoLetGo(std::filesystem::path fifo)
      : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
  ~FifoLetGo() {
    now();
    thread_.join();
  }
  FifoLetGo(const FifoLetGo&) = delete;
  FifoLetGo& operator=(const FifoLetGo&) = delete;

  // Lets go at once: the test has seen that something is stuck and wants to end.
  void now() {
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kPatience, [&] { return done_; });
    }
    struct stat status;
    if (::lstat(fifo_.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    // Succeeds only while someone has the FIFO open to read, or is opening it.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

  std::filesystem::path fifo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vantrell::test_support
