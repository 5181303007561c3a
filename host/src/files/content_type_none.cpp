// Platforms without a type database wired up yet: the page's own table of extensions decides.
#include "files/content_type.h"

namespace vantrell::files {

std::optional<std::string> platform_media_type(const platform::ChosenFile&) { return std::nullopt; }

}  // namespace vantrell::files
