#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/call_dispatch.h"
#include "lib/result.h"
#include "lib/serial_worker.h"
#include "store/kv_store.h"

namespace vantrell::store {

using StoreId = std::uint64_t;

struct OpenOptions {
  // Every change restarts a timer; when it runs out the whole store is written.
  bool autosave = true;
  Json defaults = Json::object();
};

// Refuses any name that would reach outside the stores' folder: empty, absolute, with a path
// separator, "..", "." or characters a file name cannot safely hold. The message says which.
Status check_store_name(std::string_view name);

// The folder of the stores: co.vantrell.uploader in the user's roaming application-data folder.
Result<std::filesystem::path> default_store_folder();

// The key-value stores of one run, by name: opening a name that is already open yields the same
// store. Writes happen on the service's own worker, never on the caller's thread.
class StoreService {
 public:
  static constexpr std::chrono::milliseconds kAutosaveDelay{100};
  using Poster = std::function<void(std::function<void()>)>;

  explicit StoreService(std::filesystem::path folder) : folder_(std::move(folder)) {}
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  // Opens the file `name` in the folder, or yields the store already open under that name (whose
  // contents and options then stay as they are).
  Result<StoreId> open(std::string_view name, OpenOptions options = {});
  // The store open under `name`, if any.
  std::optional<StoreId> find(std::string_view name) const;
  // Null when no store has that id.
  std::shared_ptr<KvStore> store(StoreId id) const;

  // To be called after every change of a store: restarts its autosave timer.
  void changed(StoreId id);
  // Writes the store now on the worker and hands the outcome to `done` there (or at once, with a
  // failure, when no store has that id).
  void save_on_worker(StoreId id, std::function<void(Status)> done);
  // The way out: every store opened in this run is written once more, changed or not; failures
  // are ignored. Pending delayed writes are dropped, as this one covers them.
  void write_all();

  // Registers the store_* calls. Answers that come from the worker are handed to `post`, which
  // runs them on the window's thread.
  void register_calls(CallDispatcher& dispatcher, Poster post);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Entry {
    std::shared_ptr<KvStore> store;
    bool autosave = true;
  };

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;  // guards the registry
  std::map<std::string, StoreId, std::less<>> ids_;
  std::map<StoreId, Entry> entries_;
  StoreId next_id_ = 1;
  SerialWorker worker_;  // last: its thread stops before the stores it writes go away
};

}  // namespace vantrell::store
