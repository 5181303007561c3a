#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrell::files {

// The media type that the platform's own type database gives the file at `path`, from its name
// and, where the name leaves it unsure, from its first bytes; none when the platform has no
// such database or the file cannot be looked at. Touches the disk: call it on the files worker.
std::optional<std::string> platform_media_type(const std::filesystem::path& path);

}  // namespace vantrell::files
