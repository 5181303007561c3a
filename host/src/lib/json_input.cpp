#include "lib/json_input.h"

namespace vantrell {
namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parse_outside_json(std::string_view text) {
  using Json = nlohmann::json;
  const Json::parser_callback_t bounded = [](int depth, Json::parse_event_t, Json&) {
    // The outermost value starts at depth 0.
    if (depth >= kMaxJsonDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, bounded, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace vantrell
