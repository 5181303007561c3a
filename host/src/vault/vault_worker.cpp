/*
 * Runs queued tasks one at a time on a single thread, with mutex_ guarding the queue and the stop
 * flag.
 */
#include "vault/vault_worker.h"

#include <system_error>
#include <utility>

namespace vantrell::vault {

Result<std::unique_ptr<VaultWorker>> VaultWorker::start() {
  std::unique_ptr<VaultWorker> worker(new VaultWorker());
  try {
    worker->thread_ = std::thread([raw = worker.get()] { raw->loop(); });
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the credential vault's thread: ") + error.what());
  }
  return worker;
}

VaultWorker::~VaultWorker() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // The thread is not joinable when start() failed to create it.
  if (thread_.joinable()) thread_.join();
}

void VaultWorker::run(Task task) {
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void VaultWorker::loop() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping ends the loop only once the queue is empty.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so run() can queue more during a slow task.
    task();
  }
}

}  // namespace vantrell::vault
