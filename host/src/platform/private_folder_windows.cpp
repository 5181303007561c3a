// Windows: folders under the user's profile inherit its access list, which admits only the user
// (and the system); nothing more is set here.
#include "platform/private_folder.h"

namespace vantrell::platform {

void create_private_folders(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace vantrell::platform
