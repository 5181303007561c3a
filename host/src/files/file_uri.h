#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrell::files {

// The local path a file: URI names ("file:///a/b%20c" or "file://localhost/a/b%20c"), or nothing
// for any other URI, another host, a relative path, a NUL, or a query or fragment (a file name's
// "?" and "#" are written percent-encoded).
std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri);

}  // namespace vantrell::files
