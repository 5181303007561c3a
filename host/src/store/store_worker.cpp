#include "store/store_worker.h"

#include <algorithm>
#include <utility>

namespace vantrell::store {
namespace {

// A task's failure is its own business; the thread must survive it for the stores' sake.
void run_guarded(const StoreWorker::Task& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

StoreWorker::StoreWorker() : thread_([this] { run(); }) {}

StoreWorker::~StoreWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StoreWorker::debounce(std::uint64_t key, std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    timers_.insert_or_assign(key, Timer{Clock::now() + delay, std::move(task)});
  }
  wake_.notify_all();
}

void StoreWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void StoreWorker::cancel_timers() {
  std::lock_guard lock(mutex_);
  timers_.clear();
}

void StoreWorker::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Task task;
    if (!posted_.empty()) {
      task = std::move(posted_.front());
      posted_.pop_front();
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
      timers_.erase(first);
    }
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

}  // namespace vantrell::store
