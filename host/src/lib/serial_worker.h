#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/result.h"

namespace vantrell {

// A thread of its own that runs tasks one after another, in the order they were posted, so the
// window's thread never waits for a disk or a credential store. Besides posted tasks it runs
// debounced ones: each key has one timer, and a new task for the key starts it again. Every
// worker thread of the host is one of these (lib/threads.h lists them).
class SerialWorker {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // The thread starts here; like std::thread, this throws std::system_error when it cannot.
  SerialWorker();
  // As the constructor, with the failure as a value.
  static Result<std::unique_ptr<SerialWorker>> start();

  // Runs the tasks already posted (a posted task is a call someone waits for), drops the timers
  // still waiting, and joins the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs `task` as soon as the thread is free, before any timer that is due.
  void post(Task task);
  // Runs `task` once `delay` has passed without another call for `key`; it replaces the task that
  // was waiting for that key.
  void debounce(std::uint64_t key, std::chrono::milliseconds delay, Task task);
  // Forgets the timer waiting for `key`, if any; one already running runs to its end.
  void cancel(std::uint64_t key);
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

}  // namespace vantrell
