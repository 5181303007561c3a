/*
 * Keeps a map of JSON values in memory and moves it to and from one file. Opening and reloading
 * read the file through the same size and shape checks and lay its members over the defaults.
 * Reads and edits touch only the map, so a change reaches the disk only through save(). Where both
 * locks are needed the write lock is taken first, and the map's lock is not held during file
 * access.
 */
#include "store/kv_store.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "lib/json_input.h"
#include "platform/atomic_file.h"

namespace vantrell::store {
namespace {

namespace fs = std::filesystem;

// A write takes milliseconds; a temporary this old was left by a process that died.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

// The file's members, or why there are none. `missing` tells a file that does not exist from
// one that cannot be read or parsed.
struct FileContents {
  Result<Json> members = fail("");
  bool missing = false;
};

FileContents read_members(const fs::path& file, std::uintmax_t max_bytes) {
  std::error_code error;
  // A check that itself fails, say for want of permission on a parent folder, does not count as
  // missing. It goes on to the open below, whose failure makes reload() report an error instead of
  // swapping in the defaults.
  if (!fs::exists(file, error) && !error) return {.members = fail("no file"), .missing = true};
  if (const auto size = fs::file_size(file, error); !error && size > max_bytes) {
    return {.members = fail(file.string() + " is too large to be a store")};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {.members = fail("cannot read " + file.string())};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {.members = fail("cannot read " + file.string())};
  Json members = parse_outside_json(text.str());
  if (!members.is_object())
    return {.members = fail(file.string() + " does not hold a JSON object")};
  return {.members = std::move(members)};
}

// Works on top-level keys only; an object value is replaced whole. Defaults {"a":1,"b":{"x":1}}
// with members {"b":{"y":2}} give {"a":1,"b":{"y":2}}. A default that was removed before a save
// therefore comes back at the next open or reload.
Json merged(Json defaults, const Json& members) {
  for (const auto& [key, value] : members.items()) defaults[key] = value;
  return defaults;
}

}  // namespace

std::shared_ptr<KvStore> KvStore::open(fs::path file, Json defaults,
                                       std::uintmax_t max_file_bytes) {
  if (!defaults.is_object()) defaults = Json::object();
  platform::remove_stale_temporaries(file, kStaleTemporaryAge);
  std::shared_ptr<KvStore> store(new KvStore(std::move(file), std::move(defaults), max_file_bytes));
  if (auto contents = read_members(store->file_, max_file_bytes); contents.members) {
    store->data_ = merged(store->defaults_, contents.members.value());
  }
  return store;
}

std::optional<Json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void KvStore::set(std::string key, Json value) {
  std::lock_guard lock(mutex_);
  data_[std::move(key)] = std::move(value);
}

bool KvStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool KvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  return true;
}

void KvStore::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
}

void KvStore::reset() {
  std::lock_guard lock(mutex_);
  data_ = defaults_;
}

// Sorted by key, as nlohmann's objects are; values() and entries() use the same order. Each call
// copies under its own lock, so the map may change between two of them.
std::vector<std::string> KvStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(data_.size());
  for (const auto& [key, value] : data_.items()) keys.push_back(key);
  return keys;
}

std::vector<Json> KvStore::values() const {
  std::lock_guard lock(mutex_);
  return {data_.begin(), data_.end()};
}

std::vector<std::pair<std::string, Json>> KvStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> entries;
  entries.reserve(data_.size());
  for (const auto& [key, value] : data_.items()) entries.emplace_back(key, value);
  return entries;
}

std::size_t KvStore::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

Status KvStore::reload() {
  auto contents = read_members(file_, max_file_bytes_);
  if (!contents.members && !contents.missing) return contents.members.error();
  // Built before the lock is taken, so other threads wait only for the move.
  Json data = contents.missing ? defaults_ : merged(defaults_, contents.members.value());
  std::lock_guard lock(mutex_);
  data_ = std::move(data);
  return Unit{};
}

std::string KvStore::serialise() const {
  std::lock_guard lock(mutex_);
  // Keys and values arrive as parsed JSON and so are valid UTF-8; replacing is a safety net that
  // keeps a write from throwing.
  return data_.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status KvStore::save() {
  // Taken before the snapshot, not just around the write, so that snapshots and writes keep the
  // same order. serialise() releases the map's lock before the disk is touched.
  std::lock_guard write_lock(write_mutex_);
  const std::string text = serialise();
  // The limit is open()'s: a file it would not read is not written over one it can.
  if (text.size() > max_file_bytes_) {
    return fail(file_.string() + " would be too large to be a store");
  }
  auto written = platform::replace_file_atomically(file_, text);
  if (written) {
    std::lock_guard lock(mutex_);
    ++saves_;
  }
  return written;
}

std::uint64_t KvStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace vantrell::store
