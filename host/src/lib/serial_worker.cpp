/*
 * Callers change the posted queue, the timer map and the stop flag under one mutex, and whatever
 * gives the thread something new to do also wakes it. The thread loops in run(), where each pass
 * takes a posted task first, then honours a stop, then looks at the timers. Tasks run with the
 * mutex released, so a task may itself post, debounce or cancel.
 */
#include "lib/serial_worker.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vantrell {
namespace {

// A task's failure is its own business; the thread must survive it for the next task's sake.
void run_guarded(const SerialWorker::Task& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

Result<std::unique_ptr<SerialWorker>> SerialWorker::start() {
  try {
    return std::make_unique<SerialWorker>();
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start a worker thread: ") + error.what());
  }
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SerialWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void SerialWorker::debounce(std::uint64_t key, std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    // Posted tasks still run during the stop and may call this; run() would return without
    // reaching their timer.
    if (stopping_) return;
    timers_.insert_or_assign(key, Timer{Clock::now() + delay, std::move(task)});
  }
  wake_.notify_all();
}

void SerialWorker::cancel(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  // No wake is needed: the thread wakes at the old deadline at the latest and looks again.
  timers_.erase(key);
}

void SerialWorker::cancel_timers() {
  std::lock_guard lock(mutex_);
  timers_.clear();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    Task task;
    if (!posted_.empty()) {
      task = std::move(posted_.front());
      posted_.pop_front();
    } else if (stopping_) {
      // Reached only with an empty queue, so the destructor's join() waits for posted tasks.
      return;
    } else if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    } else {
      const auto first = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
        return a.second.deadline < b.second.deadline;
      });
      const Clock::time_point deadline = first->second.deadline;
      if (Clock::now() < deadline) {
        // A new task or a restarted timer wakes the thread early; it then looks again.
        wake_.wait_until(lock, deadline);
        continue;
      }
      task = std::move(first->second.task);
      // Erased before the task runs, so a task that debounces its own key keeps the new timer.
      timers_.erase(first);
    }
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

}  // namespace vantrell
