#include "lib/json_input.h"

#include <string>
#include <utility>
#include <vector>

namespace vantrell {
namespace {

using Json = nlohmann::json;

// Builds the value as the parser reads it, and stops at the first value (a key counts) that would
// sit inside kMaxJsonDepth containers. The parser's own depth callback would do the same, but it
// rescans the enclosing container each time an object closes, so a list of many objects took
// time that grew with the square of their number.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json take() && { return std::move(root_); }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  bool key(string_t& key) override {
    if (full()) return false;
    key_ = std::move(key);
    return true;
  }
  bool start_object(std::size_t) override { return enter(Json::object()); }
  bool start_array(std::size_t) override { return enter(Json::array()); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  // The outermost value sits inside no container.
  bool full() const { return open_.size() >= static_cast<std::size_t>(kMaxJsonDepth); }

  // Puts `value` where the text has it: the whole value, the next item of the open list, or the
  // member named by the last key (a repeated key keeps its last value, as a plain parse does).
  Json& place(Json&& value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return container.back();
    }
    return container[std::move(key_)] = std::move(value);
  }
  bool add(Json value) {
    if (full()) return false;
    place(std::move(value));
    return true;
  }
  // An open container is the last item or member of its own container, which grows no further
  // until it closes, so the pointer stays good.
  bool enter(Json container) {
    if (full()) return false;
    open_.push_back(&place(std::move(container)));
    return true;
  }
  bool leave() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

}  // namespace

nlohmann::json parse_outside_json(std::string_view text) {
  BoundedBuilder builder;
  if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
  return std::move(builder).take();
}

}  // namespace vantrell
