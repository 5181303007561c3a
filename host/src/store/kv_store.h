#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace vantrell::store {

using Json = nlohmann::json;

// One persisted map from text keys to JSON values, bound to one file. Safe to use from several
// threads: the map has one lock, taken briefly by every operation and by the snapshot a write
// takes; the slow part of a write (the disk) runs outside it, so readers never wait for a flush.
class KvStore {
 public:
  // The largest file a store reads, and so the largest it writes: far above any store the program
  // writes; a larger file is not one of them, and is not read whole.
  static constexpr std::uintmax_t kMaxFileBytes = 64 << 20;

  // Starts from `defaults` (an object), then reads the file: its members replace defaults of the
  // same key. A missing, unreadable or malformed file leaves the defaults; opening never fails
  // because of the file. Tests of the size limit give a smaller one.
  static std::shared_ptr<KvStore> open(std::filesystem::path file, Json defaults,
                                       std::uintmax_t max_file_bytes = kMaxFileBytes);

  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // Absent keys give no value, which is distinct from a stored null.
  std::optional<Json> get(std::string_view key) const;
  void set(std::string key, Json value);
  bool has(std::string_view key) const;
  // Tells whether the key was there.
  bool remove(std::string_view key);
  void clear();
  // Back to the defaults given at open.
  void reset();
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;

  // Reads the file again, as at open. Unlike open, an unreadable or malformed file is reported
  // and the contents stay as they are; a missing file gives the defaults.
  Status reload();
  // Writes the whole map to the file, replacing it atomically. A failure leaves the old file and
  // the contents in memory as they are; a map whose file would be too large for open() fails.
  Status save();

  // The file's text: the map pretty-printed with two-space indentation ("{}" when empty).
  std::string serialise() const;
  const std::filesystem::path& file() const { return file_; }
  // How many writes have reached the file (tests count the writes that debouncing lets through).
  std::uint64_t saves() const;

 private:
  KvStore(std::filesystem::path file, Json defaults, std::uintmax_t max_file_bytes)
      : file_(std::move(file)),
        max_file_bytes_(max_file_bytes),
        defaults_(std::move(defaults)),
        data_(defaults_) {}

  const std::filesystem::path file_;
  const std::uintmax_t max_file_bytes_;
  const Json defaults_;
  mutable std::mutex mutex_;  // guards data_ and saves_
  Json data_;
  std::uint64_t saves_ = 0;
  // Serialises writes, so a write that took its snapshot later also reaches the disk later.
  std::mutex write_mutex_;
};

}  // namespace vantrell::store
