#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/result.h"
#include "platform/chosen_file.h"

namespace vantrell::files {

// A queued upload that has not gone yet: the file as it was handed over and the patient it is
// for, as the page described them.
struct UnsentItem {
  std::string key;  // the page's id of the queue item
  platform::ChosenFile file;
  nlohmann::json patient;  // the page's own description, kept as given
  std::int64_t queued_ms = 0;
};

// The uploads of one account that were queued and have not gone yet, kept in a file so that a
// window closed, a program killed or a power cut never loses them without a word: the next start
// offers them again. The file is a journal, one JSON line a change, so that a change costs the
// same however long the list is; it is written anew, compacted, when it is opened and when dead
// lines outnumber live ones. A line cut short by a crash is skipped. Not thread-safe: one worker
// owns it.
class UnsentList {
 public:
  // The list kept in `file`; an empty one when there is no file or nothing in it can be read.
  static UnsentList open(std::filesystem::path file);

  // The items in the order they were added.
  std::vector<UnsentItem> items() const;
  bool empty() const { return items_.empty(); }

  // Items are on the disk before this returns: a crash right after loses none of them. An item
  // whose key is kept already is left as it was.
  Status add(std::vector<UnsentItem> items);
  // Keys that are not kept are passed over.
  Status remove(const std::vector<std::string>& keys);
  Status clear();

 private:
  explicit UnsentList(std::filesystem::path file) : file_(std::move(file)) {}
  void apply(const nlohmann::json& change);
  Status compact();
  Status append(const std::string& lines, bool flush);

  std::filesystem::path file_;
  std::list<UnsentItem> items_;
  std::unordered_map<std::string, std::list<UnsentItem>::iterator> by_key_;
  std::size_t lines_ = 0;  // in the file now, live and dead
};

}  // namespace vantrell::files
