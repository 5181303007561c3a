#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vantrell {

// JSON that comes from outside the host (a file on disk, a call from the page) is parsed only to
// a bounded depth: a value nested deeper than the stack allows crashes the program when it is
// copied, and pretty-printing it costs the square of its depth. No value the program writes
// comes near the bound.
inline constexpr int kMaxJsonDepth = 256;

// The parsed value, or a discarded one (`is_discarded()`) when the text is not JSON or nests
// deeper than kMaxJsonDepth. Takes time in proportion to the text's length.
nlohmann::json parse_outside_json(std::string_view text);

}  // namespace vantrell
