// POSIX: missing folders are made one level at a time so that each gets the owner-only mode.
#include <sys/stat.h>

#include "platform/private_folder.h"

namespace vantrell::platform {

void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::exists(folder, error)) return;
  create_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

}  // namespace vantrell::platform
