/*
 * Keeps three records under one mutex: the paths of the latest drop, the files listed under an id,
 * and the files picked in the dialog. take_drop turns the first into the second, and hand_back
 * adds to the second as well; both draw ids from one counter, so an id is not given twice in a
 * run. find, match, resolve and open search these records and work on copies. Disk work is done
 * with the mutex released, so a slow disk does not hold up a thread that only records or looks up
 * a file.
 */
#include "files/handed_files.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

namespace vantrell::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUnreadable = "the dropped files could not be read";

// The file clock's epoch need not be the Unix one, so the time is converted before it is counted;
// what is below a millisecond is cut.
std::int64_t unix_ms(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

// Whether a page's File time names this time on disk. The web view gives a picked file's time in
// whole seconds (cut, not rounded), a dropped file's as listed here, to the millisecond.
bool same_time(std::int64_t disk_ms, std::int64_t page_ms) {
  if (disk_ms == page_ms) return true;
  // Integer division cuts toward zero, so times before 1970 are shifted to round down: -1 gives
  // (-1 - 999) / 1000 = -1, not 0.
  const auto floor_seconds = [](std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  };
  // A disk time of 1500 matches a page time of 1500 or 1000, but not 1400 or 2000.
  return page_ms % 1000 == 0 && floor_seconds(disk_ms) * 1000 == page_ms;
}

// Everything under `folder`, in name order, folders opened in place. Links to folders are not
// followed, so a link loop cannot make the walk endless; links to files are taken as the file.
Status walk(const fs::path& folder, std::vector<platform::ChosenFile>& out) {
  std::error_code error;
  // A directory_iterator promises no order, so the entries are gathered first and sorted below.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  // An error also ends the loop above; without this check a half-read folder would pass for a
  // complete one.
  if (error) return fail(std::string(kUnreadable));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    // symlink_status looks at the entry itself, so a link to a folder is no directory here. The
    // status call further down follows the link, finds a directory instead of a regular file, and
    // the entry is skipped.
    const auto own = entry.symlink_status(error);
    if (error) return fail(std::string(kUnreadable));
    if (fs::is_directory(own)) {
      if (auto done = walk(entry.path(), out); !done) return done;
      continue;
    }
    const auto target = entry.status(error);
    // A dangling link, a socket or a device is no file to upload.
    if (error || !fs::is_regular_file(target)) continue;
    auto file = platform::take_as_chosen(entry.path());
    if (!file) return fail(std::string(kUnreadable));
    out.push_back(std::move(file).value());
  }
  return Unit{};
}

}  // namespace

void HandedFiles::dropped(std::vector<fs::path> paths) {
  std::lock_guard lock(mutex_);
  latest_drop_ = std::move(paths);
}

Result<std::vector<HandedFile>> HandedFiles::take_drop() {
  std::vector<fs::path> roots;
  {
    std::lock_guard lock(mutex_);
    // Taken out before the walk: a drop that arrives meanwhile is kept for the next call, and a
    // walk that fails does not bring this one back.
    roots = std::exchange(latest_drop_, {});
  }

  std::vector<platform::ChosenFile> found;
  for (const auto& root : roots) {
    std::error_code error;
    // status follows links, so a dropped link to a folder is walked, unlike a link met inside a
    // folder.
    const auto status = fs::status(root, error);
    if (error) return fail(std::string(kUnreadable));
    if (fs::is_directory(status)) {
      if (auto done = walk(root, found); !done) return done.error();
    } else if (fs::is_regular_file(status)) {
      auto file = platform::take_as_chosen(root);
      if (!file) return fail(std::string(kUnreadable));
      found.push_back(std::move(file).value());
    }
  }

  std::vector<HandedFile> files;
  files.reserve(found.size());
  // Ids are given only once the whole drop has been read, so a refused drop leaves nothing listed.
  std::lock_guard lock(mutex_);
  for (auto& file : found) {
    const std::uint64_t id = next_id_++;
    files.push_back({id, file.path.filename().string(), file.size, unix_ms(file.modified)});
    listed_.emplace(id, std::move(file));
  }
  return files;
}

std::pair<HandedFiles::Kept, std::optional<HandedFile>> HandedFiles::hand_back(
    const platform::ChosenFile& kept) {
  auto now = platform::take_as_chosen(kept.path);
  if (!now) return {Kept::kGone, std::nullopt};
  // Identity alone would miss a file rewritten in place; size and time alone would miss another
  // file put at the same path.
  if (now->identity != kept.identity || now->size != kept.size || now->modified != kept.modified) {
    return {Kept::kChanged, std::nullopt};
  }
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  HandedFile file{id, kept.path.filename().string(), kept.size, unix_ms(kept.modified)};
  listed_.emplace(id, kept);
  return {Kept::kSame, std::move(file)};
}

void HandedFiles::picked(const std::vector<fs::path>& paths) {
  std::vector<platform::ChosenFile> found;
  for (const auto& path : paths) {
    // A file gone since the pick is simply not sent from disk; the page still has its bytes.
    if (auto file = platform::take_as_chosen(path)) found.push_back(std::move(file).value());
  }
  std::lock_guard lock(mutex_);
  picked_.insert(picked_.end(), found.begin(), found.end());
}

Result<platform::ChosenFile> HandedFiles::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = listed_.find(id);
  if (it == listed_.end()) return fail("not a file handed to the program");
  return it->second;
}

Result<platform::ChosenFile> HandedFiles::match(std::string_view name, std::uint64_t size,
                                                std::int64_t modified_ms) const {
  std::lock_guard lock(mutex_);
  std::optional<platform::ChosenFile> only;
  bool ambiguous = false;
  const auto consider = [&](const platform::ChosenFile& file) {
    if (file.path.filename() != name || file.size != size ||
        !same_time(unix_ms(file.modified), modified_ms)) {
      return;
    }
    // One path may be recorded more than once, say dropped and then picked. That is not ambiguous:
    // the matching record considered last wins, so a picked one goes before a listed one.
    if (only && only->path != file.path) ambiguous = true;
    only = file;
  };
  for (const auto& [id, file] : listed_) consider(file);
  for (const auto& file : picked_) consider(file);
  if (!only) return fail("not a file handed to the program");
  if (ambiguous) return fail("more than one file handed to the program matches");
  return *only;
}

Result<std::optional<platform::ChosenFile>> HandedFiles::resolve(
    const nlohmann::json& reference) const {
  const auto malformed = [] {
    return fail("invalid args: a file is named by an id, or by a name, size and time");
  };
  // A count: a whole number, not below zero, however the JSON holds it.
  const auto is_count = [](const nlohmann::json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  };
  if (!reference.is_object()) return malformed();
  Result<platform::ChosenFile> file = malformed();
  if (const auto id = reference.find("id"); id != reference.end()) {
    if (!is_count(*id)) return malformed();
    file = find(id->get<std::uint64_t>());
  } else {
    const auto name = reference.find("name");
    const auto size = reference.find("size");
    const auto time = reference.find("lastModified");
    if (name == reference.end() || size == reference.end() || time == reference.end() ||
        !name->is_string() || !is_count(*size) || !time->is_number_integer()) {
      return malformed();
    }
    file = match(name->get<std::string>(), size->get<std::uint64_t>(), time->get<std::int64_t>());
  }
  // No match and several matches both become an empty success here; a malformed reference has
  // already returned as a failure.
  if (!file) return std::optional<platform::ChosenFile>();
  return std::optional(std::move(file).value());
}

Result<platform::OpenChosenFile> HandedFiles::open(std::uint64_t id) const {
  auto file = find(id);
  if (!file) return file.error();
  return platform::OpenChosenFile::open(*file);
}

}  // namespace vantrell::files
