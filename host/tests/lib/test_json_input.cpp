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
      {nested_objects(kMaxJsonDepth - 1, R"("k":[],"l":{})"), true, "members one level up"},
      {R"({"a":)" + nested(100000) + "}", false, "far deeper"},
      {nested(kMaxJsonDepth + 1) + "]", false, "deeper, then not JSON"},
      {"{not json", false, "not JSON"},
      {"", false, "empty"},
      {"{} {}", false, "two values"},
      {R"({"a":[1,{"b":null}],"a":2.5})", true, "a repeated key keeps its last value"},
      {R"([-1,18446744073709551615,1.5e300,true,false,null,"\u00e9\ud83d\ude00"])", true,
       "every kind of scalar"},
      {R"({"":{"":[]},"k":[[],{},[{}]]})", true, "empty names and containers"},
      {R"("text")", true, "a string alone"},
      {"0", true, "a number alone"},
  };
  for (const auto& row : rows) {
    const Json parsed = parse_outside_json(row.text);
    EXPECT_EQ(!parsed.is_discarded(), row.admitted) << row.why;
    if (row.admitted && !parsed.is_discarded()) {
      EXPECT_EQ(parsed, Json::parse(row.text)) << row.why << ": not what a plain parse reads";
    }
  }
}

// Checking the bound costs the same for every value, however many come before it. Checked
// through the parser's callback, it rescanned a list each time one of its objects closed: this
// list then took about 40 minutes, far past the test's time limit, where a plain parse takes a
// fraction of a second.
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
