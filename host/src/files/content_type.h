#pragma once

#include <optional>
#include <string>

#include "platform/chosen_file.h"

namespace vantrell::files {

// The media type that the platform's own type database gives a file handed over: by its name
// where the name is sure, otherwise by its name and first bytes, read from the file opened
// without waiting and found to be the one chosen. A file that cannot be looked at so (another
// program holds it, or its path leads elsewhere now) is typed by its name alone, and never by
// what its path leads to now. None when the platform has no such database or cannot tell.
// Reads the disk: call it on a files worker, never on the window's thread.
std::optional<std::string> platform_media_type(const platform::ChosenFile& file);

}  // namespace vantrell::files
