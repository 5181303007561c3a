#pragma once

#include <filesystem>

namespace vantrell::platform {

// Creates `folder` and any missing parent so that only the current user can enter them (what is
// kept there, such as session cookies, is nobody else's business). Folders that exist are left
// as they are. A folder that cannot be made shows up when something is written into it.
void create_private_folders(const std::filesystem::path& folder);

}  // namespace vantrell::platform
