#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "platform/chosen_file.h"

namespace vantrell::files {

// A file as the page learns of it: an id to read it by, never its path.
struct HandedFile {
  std::uint64_t id = 0;
  std::string name;  // the last component of its path
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // since the Unix epoch, as a page's File gives it
};

// The files the user handed to the program through its window: what was dropped on it, with
// every file inside a dropped folder. The web view tells the page of a desktop drop but not which
// files it carried, so the page asks here for the files of the latest drop; it can read only
// files the user really dropped on the window during this run, and never names a path itself.
// Thread-safe: drops arrive on the window's thread, where upload bodies' references are resolved;
// listing, looking up and reading happen on the files workers.
class HandedFiles {
 public:
  // The user let go of these paths over the window; an empty list for a drop of no local files.
  // It replaces the drop before, whether or not that one was taken.
  void dropped(std::vector<std::filesystem::path> paths);

  // The files of the latest drop, dropped folders opened at any depth with each folder's entries
  // in name order; the drop is then taken, and asking again gives nothing. Refused as a whole
  // when any part of the drop cannot be read.
  Result<std::vector<HandedFile>> take_drop();

  // The user chose these files in the open-file dialog; recorded as they are now (links followed,
  // the file reached is the one chosen), so that an upload of one can be sent from disk. Touches
  // the disk: a files worker.
  void picked(const std::vector<std::filesystem::path>& paths);

  // A file of a drop that the page listed, by its id, as it was when it was handed over.
  Result<platform::ChosenFile> find(std::uint64_t id) const;
  // The one file handed over (dropped or picked) with this name, size and time, as a page's File
  // knows it; refused when there is none, or more than one such file on disk.
  Result<platform::ChosenFile> match(std::string_view name, std::uint64_t size,
                                     std::int64_t modified_ms) const;

  // The file a page's reference names: `{"id": n}` for a file of a drop the page listed, or
  // `{"name", "size", "lastModified"}` for any file handed over, as a page's File knows it.
  // Nothing when the program holds no such file, or more than one matches (the page still has its
  // bytes); a failure only when the reference is not one at all.
  Result<std::optional<platform::ChosenFile>> resolve(const nlohmann::json& reference) const;

  // What became of a file handed over in an earlier run of the program.
  enum class Kept { kSame, kChanged, kGone };
  // Lists `kept` again under a new id, as a file of a drop, when its path still leads to that
  // file with its size and time; otherwise says what became of it. Touches the disk.
  std::pair<Kept, std::optional<HandedFile>> hand_back(const platform::ChosenFile& kept);

  // A listed file, opened, when its path still leads to the file that was listed, with the same
  // size and time. Never waits on a FIFO put in its place.
  Result<platform::OpenChosenFile> open(std::uint64_t id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> latest_drop_;
  std::map<std::uint64_t, platform::ChosenFile> listed_;
  std::vector<platform::ChosenFile> picked_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vantrell::files
