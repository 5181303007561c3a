#include <gtest/gtest.h>

#include <string>

#include "lib/call_dispatch.h"
#include "lib/json_input.h"

namespace vantrell {
namespace {

// `depth` arrays, one inside the other, with `inner` in the innermost.
std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// `depth` objects, each the member "a" of the one around it, with `inner` in the innermost.
std::string nested_objects(int depth, const std::string& inner = "") {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{" + inner + "}" + std::string(depth - 1, '}');
}

TEST(JsonInput, NestingIsBoundedAndDeeperInputIsMalformed) {
  const struct {
    std::string text;
    bool admitted;
    const char* why;
  } rows[] = {
      {nested(kMaxJsonDepth), true, "as many arrays as the bound"},
      {nested(kMaxJsonDepth + 1), false, "one array more"},
      {nested(kMaxJsonDepth - 1, "1"), true, "a number inside one container fewer"},
      {nested(kMaxJsonDepth, "1"), false, "a number inside as many containers as the bound"},
      {nested_objects(kMaxJsonDepth), true, "as many objects as the bound"},
      {nested_objects(kMaxJsonDepth + 1), false, "one object more"},
      {nested_objects(kMaxJsonDepth, R"("k":null)"), false, "a member inside the deepest"},
      {R"({"a":)" + nested(100000) + "}", false, "far deeper"},
      {nested(kMaxJsonDepth + 1) + "]", false, "deeper, then not JSON"},
      {"{not json", false, "not JSON"},
      {"", false, "empty"},
      {"{} {}", false, "two values"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(!parse_outside_json(row.text).is_discarded(), row.admitted) << row.why;
  }
  EXPECT_EQ(parse_outside_json(R"({"a":[1,{"b":null}],"a":2.5})"),
            Json::parse(R"({"a":[1,{"b":null}],"a":2.5})"))
      << "what is admitted is what a plain parse reads";
}

// The bound takes one pass over the text. Checked while the value was built, it rescanned a
// list each time one of its objects closed: this list then took minutes, past the test's time
// limit, where a plain parse takes a fraction of a second.
TEST(JsonInput, AListOfAMillionObjectsIsParsedInOnePass) {
  constexpr std::size_t kObjects = 1'000'000;
  std::string text = R"({"parts":[{})";
  for (std::size_t i = 1; i < kObjects; ++i) text += ",{}";
  text += "]}";
  const Json parsed = parse_outside_json(text);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["parts"].size(), kObjects);
}

TEST(JsonInput, TheDispatcherRefusesArgumentsNestedTooDeep) {
  CallDispatcher dispatcher;
  bool handled = false;
  dispatcher.add("x", [&](const Json&, Reply reply) {
    handled = true;
    reply(Json(nullptr));
  });
  std::string answer;
  dispatcher.dispatch("x", R"({"a":)" + nested(100000) + "}", [&](Result<Json> result) {
    answer = result ? "ok" : result.error().message;
  });
  EXPECT_FALSE(handled);
  EXPECT_EQ(answer, "invalid args for command x: not a JSON object");
}

}  // namespace
}  // namespace vantrell
