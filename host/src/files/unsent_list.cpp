/*
 * Keeps the list in memory and as a file with one JSON change per line: "add", "remove" or
 * "clear". open replays the lines through apply, and add and remove send their own changes through
 * the same apply before writing them, so live changes and replay follow one set of rules. append
 * puts lines at the end of the file, while compact rewrites it with one "add" per item still
 * listed, or deletes it when none is left. lines_ counts the lines in the file, and by it remove
 * chooses between the two.
 */
#include "files/unsent_list.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "lib/hex.h"
#include "lib/json_input.h"
#include "platform/atomic_file.h"

namespace vantrell::files {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A path is any bytes on POSIX, and JSON text must be UTF-8: it is kept as hexadecimal.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Counted from the file clock's own epoch, which time_of relies on to read it back. Nanoseconds
// are kept because a time cut to milliseconds might no longer equal the one on disk.
std::int64_t nanoseconds_of(fs::file_time_type time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

fs::file_time_type time_of(std::int64_t nanoseconds) {
  return fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
      std::chrono::nanoseconds(nanoseconds)));
}

Json to_json(const UnsentItem& item) {
  return {{"key", item.key},
          {"queuedAt", item.queued_ms},
          {"patient", item.patient},
          {"file",
           {{"path", to_hex(item.file.path.string())},
            {"size", item.file.size},
            {"modified", nanoseconds_of(item.file.modified)},
            {"device", item.file.identity.device},
            {"inode", item.file.identity.inode}}}};
}

// Each field is checked for presence and type before it is read, since get throws on a wrong type;
// a bad record gives nothing and apply passes over it. `patient` may be any JSON value, so only
// its presence is checked.
std::optional<UnsentItem> item_of(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto key = json.find("key");
  const auto queued = json.find("queuedAt");
  const auto patient = json.find("patient");
  const auto file = json.find("file");
  if (key == json.end() || !key->is_string() || queued == json.end() ||
      !queued->is_number_integer() || patient == json.end() || file == json.end() ||
      !file->is_object()) {
    return std::nullopt;
  }
  const auto path = file->find("path");
  const auto size = file->find("size");
  const auto modified = file->find("modified");
  const auto device = file->find("device");
  const auto inode = file->find("inode");
  if (path == file->end() || !path->is_string() || size == file->end() ||
      !size->is_number_unsigned() || modified == file->end() || !modified->is_number_integer() ||
      device == file->end() || !device->is_number_unsigned() || inode == file->end() ||
      !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  auto bytes = from_hex(path->get<std::string>());
  if (!bytes || bytes->empty()) return std::nullopt;
  UnsentItem item;
  item.key = key->get<std::string>();
  item.queued_ms = queued->get<std::int64_t>();
  item.patient = *patient;
  item.file.path = fs::path(*bytes);
  item.file.size = size->get<std::uint64_t>();
  item.file.modified = time_of(modified->get<std::int64_t>());
  item.file.identity = {device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  return item;
}

// dump without an indent writes no line breaks and escapes those inside strings, so a change stays
// on one line, as open's getline needs.
std::string line_of(const Json& change) { return change.dump() + "\n"; }

}  // namespace

UnsentList UnsentList::open(fs::path file) {
  UnsentList list(std::move(file));
  std::ifstream in(list.file_, std::ios::binary);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    // A line the program did not write whole (a crash cut it short) is passed over.
    const Json change = parse_outside_json(line);
    if (!change.is_discarded()) list.apply(change);
  }
  // Set before compact, which replaces it on success; if the rewrite fails, the count still fits
  // the file as it was read.
  list.lines_ = lines;
  // Written anew, so a cut line at the end is gone before anything is added after it.
  if (lines > 0) (void)list.compact();
  return list;
}

void UnsentList::apply(const Json& change) {
  if (!change.is_object()) return;
  if (const auto add = change.find("add"); add != change.end()) {
    auto item = item_of(*add);
    // A key already listed keeps its first item, so replaying a repeated "add" changes nothing.
    if (!item || by_key_.contains(item->key)) return;
    const std::string key = item->key;
    items_.push_back(std::move(*item));
    by_key_.emplace(key, std::prev(items_.end()));
  } else if (const auto remove = change.find("remove"); remove != change.end()) {
    if (!remove->is_array()) return;
    for (const auto& key : *remove) {
      if (!key.is_string()) continue;
      const auto found = by_key_.find(key.get<std::string>());
      if (found == by_key_.end()) continue;
      // The item goes first, because the map entry erased next holds the iterator to it.
      items_.erase(found->second);
      by_key_.erase(found);
    }
  } else if (change.contains("clear")) {
    items_.clear();
    by_key_.clear();
  }
}

std::vector<UnsentItem> UnsentList::items() const { return {items_.begin(), items_.end()}; }

Status UnsentList::add(std::vector<UnsentItem> items) {
  std::string lines;
  std::size_t count = 0;
  for (auto& item : items) {
    // apply runs inside this loop, so a key repeated within `items` is also caught here the second
    // time.
    if (by_key_.contains(item.key)) continue;
    const Json change = {{"add", to_json(item)}};
    lines += line_of(change);
    ++count;
    apply(change);
  }
  if (count == 0) return Unit{};
  return append(lines, /*flush=*/true);
}

Status UnsentList::remove(const std::vector<std::string>& keys) {
  Json gone = Json::array();
  for (const auto& key : keys) {
    if (by_key_.contains(key)) gone.push_back(key);
  }
  if (gone.empty()) return Unit{};
  const Json change = {{"remove", std::move(gone)}};
  // Applied first, so the test below counts only the items left. With 10 left the limit is 84: a
  // file of 83 lines takes one more, and one of 84 is rewritten.
  apply(change);
  // Dead lines are dropped once they outnumber the live ones, so the file stays within twice the
  // list's size (and a little) however long the program runs.
  if (lines_ + 1 > 2 * items_.size() + 64) return compact();
  // Not flushed: a removal lost to a power cut offers a file that went already, which the offer
  // checks with the service before sending it again.
  return append(line_of(change), /*flush=*/false);
}

Status UnsentList::clear() {
  items_.clear();
  by_key_.clear();
  return compact();
}

Status UnsentList::append(const std::string& lines, bool flush) {
  auto appended = platform::append_to_file(file_, lines, flush);
  if (appended) {
    // Counted by line break and only after success, since one call may append many changes.
    for (const char c : lines) lines_ += c == '\n' ? 1 : 0;
  }
  return appended;
}

Status UnsentList::compact() {
  // An empty list has no file. Removing one that is already missing sets no error, so clearing
  // twice succeeds.
  if (items_.empty()) {
    std::error_code error;
    fs::remove(file_, error);
    if (error) return fail("cannot remove " + file_.string() + ": " + error.message());
    lines_ = 0;
    return Unit{};
  }
  std::string text;
  for (const auto& item : items_) text += line_of({{"add", to_json(item)}});
  TRY(platform::replace_file_atomically(file_, text));
  // Set only once the new file is in place, so after a failed replacement the count still
  // describes the old one.
  lines_ = items_.size();
  return Unit{};
}

}  // namespace vantrell::files
