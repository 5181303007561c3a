#pragma once

#include <string_view>

namespace vantrell {

// The failure of reading or sending a file the user chose that is no longer the file it was when
// it was chosen: another size, time or bytes, or another file (or no file at all) at its path.
// Said the same wherever the host finds it.
inline constexpr std::string_view kFileChanged = "the file changed on disk since it was chosen";

// A chosen file that another program holds a lease on (a file server does, for a client that has
// it open): opening it would wait until that program lets go. Nothing about the file changed, and
// it can be sent once the other program is done with it.
inline constexpr std::string_view kFileInUse =
    "another program is using the file; try again in a moment";

// A chosen file that could not be opened because the program, or the whole system, has as many
// files open as it may. Nothing is wrong with the file, and the user can do something about it.
inline constexpr std::string_view kTooManyOpenFiles =
    "too many files are open; close some programs and try again";

}  // namespace vantrell
