#include "lib/json_input.h"

namespace vantrell {
namespace {

using Json = nlohmann::json;

// Reads the text once without building anything and stops at the first value (a key counts)
// that would sit inside kMaxJsonDepth containers. The parser's own depth callback would do the
// same while building, but it rescans the enclosing container each time an object closes, so a
// list of many objects took time that grew with the square of their number.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return room(); }
  bool boolean(bool) override { return room(); }
  bool number_integer(number_integer_t) override { return room(); }
  bool number_unsigned(number_unsigned_t) override { return room(); }
  bool number_float(number_float_t, const string_t&) override { return room(); }
  bool string(string_t&) override { return room(); }
  bool binary(binary_t&) override { return room(); }
  bool key(string_t&) override { return room(); }
  bool start_object(std::size_t) override { return enter(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  // The outermost value sits inside no container.
  bool room() const { return open_ < kMaxJsonDepth; }
  bool enter() {
    if (!room()) return false;
    ++open_;
    return true;
  }
  bool leave() {
    --open_;
    return true;
  }

  int open_ = 0;
};

}  // namespace

nlohmann::json parse_outside_json(std::string_view text) {
  // Two linear passes: the check refuses deep text before anything is built from it.
  DepthCheck depth;
  if (!Json::sax_parse(text, &depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace vantrell
