#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace vantrell::platform {

// Replaces `file` with `bytes` so that a crash or power cut at any moment leaves either the old or
// the new complete file, never a truncated one: the bytes go to a temporary file in the same
// folder, which is flushed and renamed over `file`, and then the folder itself is flushed. The
// folder is created when missing. On failure the old file is left as it was.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// A write killed midway leaves its temporary file behind; this removes those of `file` that are
// older than `age`. Younger ones may belong to another instance of the program writing right now.
void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds age);

// Adds `bytes` to the end of `file`, made owner-only when it is new, and with `flush` waits until
// they are on the disk. A crash midway may leave the start of them: whoever reads the file must
// expect a last line cut short.
Status append_to_file(const std::filesystem::path& file, std::string_view bytes, bool flush);

// Whether a name in the folder is one of the temporaries of `file`.
bool is_temporary_of(const std::filesystem::path& file, std::string_view name);

}  // namespace vantrell::platform
