#pragma once

#include <string_view>

namespace vantrell {

// The failure of a request, or of a response body's reading, that the page or the host stopped:
// said the same wherever the host stops one, and as the interface says it of a request it stopped
// itself (CANCELLED in ui/platform/http.ts).
inline constexpr std::string_view kRequestCancelled = "request cancelled";

}  // namespace vantrell
