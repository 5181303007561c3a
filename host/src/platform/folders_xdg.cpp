// Linux and other freedesktop systems: the XDG base directories stand in for the roaming and
// local application-data folders.
#include <cstdlib>

#include "platform/folders.h"

namespace vantrell::platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path from_env(const char* name, const std::filesystem::path& home,
                               const char* fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return value;
  return home / fallback;
}

}  // namespace

Result<AppDataFolders> app_data_folders() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return fail("HOME is not set to an absolute path");
  return AppDataFolders{
      .roaming = from_env("XDG_CONFIG_HOME", home, ".config"),
      .local = from_env("XDG_DATA_HOME", home, ".local/share"),
  };
}

}  // namespace vantrell::platform
