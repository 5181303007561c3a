// Windows: the known folders RoamingAppData and LocalAppData of the signed-in user.
// windows.h first: shlobj.h and knownfolders.h need its types.
// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include <cstdio>
#include <string>
#include <utility>

#include "platform/folders.h"

namespace vantrell::platform {
namespace {

// The shell allocates the path with the COM allocator; this gives it back on every way out.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { ::CoTaskMemFree(text_); }
  PWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  PWSTR text_ = nullptr;
};

// The path is taken as UTF-16 so that a user name outside the ANSI code page survives.
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* name) {
  CoTaskString path;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, path.out());
  if (FAILED(result) || path.get() == nullptr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return fail(std::string("cannot find the ") + name + " folder (" + code + ")",
                static_cast<int>(result));
  }
  return std::filesystem::path(path.get());
}

}  // namespace

Result<AppDataFolders> app_data_folders() {
  auto roaming = known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
  if (!roaming) return roaming.error();
  auto local = known_folder(FOLDERID_LocalAppData, "LocalAppData");
  if (!local) return local.error();
  return AppDataFolders{.roaming = std::move(roaming).value(), .local = std::move(local).value()};
}

}  // namespace vantrell::platform
