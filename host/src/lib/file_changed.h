#pragma once

#include <string_view>

namespace vantrell {

// The failure of reading or sending a file the user chose that no longer has the size, time or
// bytes it had when it was chosen. Said the same wherever the host finds it.
inline constexpr std::string_view kFileChanged = "the file changed on disk since it was chosen";

}  // namespace vantrell
