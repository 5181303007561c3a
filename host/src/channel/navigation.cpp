/*
 * Decides by exact comparison; a new window is refused before its URI is looked at.
 */
#include "channel/navigation.h"

#include "lib/app_context.h"

namespace vantrell {

bool may_navigate(Navigation kind, std::string_view uri, std::string_view app_origin) {
  if (kind == Navigation::kNewWindow) return false;
  return uri == "about:blank" || origin_of(uri) == app_origin;
}

}  // namespace vantrell
