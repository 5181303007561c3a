#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vantrell::store {

// The stores' own thread, so that no write ever holds up the window's thread. It runs tasks posted
// to it and debounced tasks: each key has one timer, and a new task for the key starts it again.
class StoreWorker {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  StoreWorker();
  // Drops the tasks still waiting; a task already running finishes first.
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Runs `task` once `delay` has passed without another call for `key`; it replaces the task that
  // was waiting for that key.
  void debounce(std::uint64_t key, std::chrono::milliseconds delay, Task task);
  // Runs `task` as soon as the thread is free, before any timer that is due.
  void post(Task task);
  // Forgets every waiting timer.
  void cancel_timers();

 private:
  struct Timer {
    Clock::time_point deadline;
    Task task;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Timer> timers_;
  std::deque<Task> posted_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace vantrell::store
