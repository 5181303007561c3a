#include "store/store_service.h"

#include <vector>

#include "lib/identity.h"
#include "platform/folders.h"

namespace vantrell::store {
namespace {

// Names come from the interface as UTF-8; a plain std::string would be read in the system's
// narrow code page on Windows and garble anything beyond ASCII.
std::filesystem::path utf8_path(std::string_view name) {
  return std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size());
}

Error refused(std::string_view name, std::string_view why) {
  return fail("invalid store name " + Json(std::string(name)).dump() + ": " + std::string(why));
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Status check_store_name(std::string_view name) {
  if (name.empty()) return refused(name, "a name is required");
  const bool drive = name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':';
  if (name.front() == '/' || name.front() == '\\' || drive) {
    return refused(name, "an absolute path is not allowed");
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return refused(name, "a path separator is not allowed");
  }
  if (name.find("..") != std::string_view::npos) return refused(name, "\"..\" is not allowed");
  if (name == ".") return refused(name, "\".\" is not a file name");
  // A colon names a drive or a data stream on Windows.
  if (name.find(':') != std::string_view::npos) return refused(name, "\":\" is not allowed");
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return refused(name, "a control character is not allowed");
    }
  }
  return Unit{};
}

Result<std::filesystem::path> default_store_folder() {
  auto folders = platform::app_data_folders();
  if (!folders) return folders.error();
  return folders->roaming / std::string(identity::kIdentifier);
}

Result<StoreId> StoreService::open(std::string_view name, OpenOptions options) {
  if (auto checked = check_store_name(name); !checked) return checked.error();
  std::lock_guard lock(mutex_);
  if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
  const StoreId id = next_id_++;
  entries_[id] = Entry{KvStore::open(folder_ / utf8_path(name), std::move(options.defaults)),
                       options.autosave};
  ids_.emplace(std::string(name), id);
  return id;
}

std::optional<StoreId> StoreService::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<KvStore> StoreService::store(StoreId id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.store;
}

void StoreService::changed(StoreId id) {
  std::shared_ptr<KvStore> store;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.autosave) return;
    store = it->second.store;
  }
  // A failed delayed write is ignored: the contents stay in memory for the next write.
  worker_.debounce(id, kAutosaveDelay, [store] { (void)store->save(); });
}

void StoreService::save_on_worker(StoreId id, std::function<void(Status)> done) {
  auto store = this->store(id);
  if (!store) return done(fail("store " + std::to_string(id) + " not found"));
  // The save writes every change so far: a delayed write still waiting would only write the same
  // again later, over whatever has been put in the file since (a reload reads it).
  worker_.cancel(id);
  worker_.post([store = std::move(store), done = std::move(done)] { done(store->save()); });
}

void StoreService::write_all() {
  worker_.cancel_timers();
  std::vector<std::shared_ptr<KvStore>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) stores.push_back(entry.store);
  }
  for (const auto& store : stores) (void)store->save();
}

}  // namespace vantrell::store
