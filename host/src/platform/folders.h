#pragma once

#include <filesystem>

#include "lib/result.h"

namespace vantrell::platform {

// The per-user application-data folders, before the identifier is appended. Roaming holds the
// key-value stores; local holds what belongs to this machine only, such as the cookie jar.
struct AppDataFolders {
  std::filesystem::path roaming;
  std::filesystem::path local;
};

Result<AppDataFolders> app_data_folders();

}  // namespace vantrell::platform
