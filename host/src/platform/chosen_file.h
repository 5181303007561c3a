#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "lib/result.h"

namespace vantrell::platform {

// Which file a path led to: the same pair is the same file, whatever path reaches it now.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file the user chose, as it was when it was chosen: where it lay, which file it was, and its
// size and time. Only that file, still with that size and time, is ever read for it.
struct ChosenFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
  FileIdentity identity;
};

// The regular file that `path` leads to now (links followed), taken as chosen. Fails for a path
// that leads to no regular file.
Result<ChosenFile> take_as_chosen(const std::filesystem::path& path);

// A chosen file, opened and found to be it. Opening never waits: a FIFO or a device put in its
// place is opened without blocking and refused, and what is read is the file that was checked,
// whatever its path leads to later. Closed when it dies.
class OpenChosenFile {
 public:
  // Fails with FailureKind::kFileChanged when the path no longer leads to the chosen file with its
  // size and time, with FailureKind::kFileInUse when another program holds a lease on it, and with
  // FailureKind::kTooManyOpenFiles when no more files can be opened.
  static Result<OpenChosenFile> open(const ChosenFile& chosen);

  OpenChosenFile(OpenChosenFile&& other) noexcept;
  OpenChosenFile& operator=(OpenChosenFile&& other) noexcept;
  OpenChosenFile(const OpenChosenFile&) = delete;
  OpenChosenFile& operator=(const OpenChosenFile&) = delete;
  ~OpenChosenFile();

  const ChosenFile& chosen() const { return chosen_; }

  // Exactly `into.size()` bytes from `offset`. A file that ends before them has shrunk since it
  // was chosen, and a read error leaves its bytes unknown: both fail with
  // FailureKind::kFileChanged. May wait as long as the disk does.
  Status read_exact(std::uint64_t offset, std::span<char> into) const;
  // Whether the file ends where it was chosen to end, with its chosen size and time: checked once
  // its last chosen byte has been read, before that byte is handed on.
  bool ends_as_chosen() const;

 private:
  OpenChosenFile(int handle, ChosenFile chosen) : handle_(handle), chosen_(std::move(chosen)) {}

  int handle_ = -1;
  ChosenFile chosen_;
};

}  // namespace vantrell::platform
