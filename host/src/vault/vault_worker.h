#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/result.h"
#include "vault/vault_commands.h"

namespace vantrell::vault {

// One thread that runs the vault's backend calls in the order the interface made them, so that a
// store followed by a read sees the store, and the window's thread never waits for the store.
class VaultWorker {
 public:
  static Result<std::unique_ptr<VaultWorker>> start();

  VaultWorker(const VaultWorker&) = delete;
  VaultWorker& operator=(const VaultWorker&) = delete;
  // Runs what is already queued, then joins the thread. Backends bound each call, so this ends.
  ~VaultWorker();

  void run(Task task);
  // An Executor for register_vault_commands; the worker must outlive it.
  Executor executor() {
    return [this](Task task) { run(std::move(task)); };
  }

 private:
  VaultWorker() = default;
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vantrell::vault
