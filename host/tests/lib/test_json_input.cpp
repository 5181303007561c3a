#include <gtest/gtest.h>

#include <string>

#include "lib/call_dispatch.h"
#include "lib/json_input.h"

namespace vantrell {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonInput, NestingIsBoundedAndDeeperInputIsMalformed) {
  EXPECT_TRUE(parse_outside_json(nested(kMaxJsonDepth)).is_array());
  EXPECT_TRUE(parse_outside_json(nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parse_outside_json(R"({"a":)" + nested(100000) + "}").is_discarded());
  EXPECT_TRUE(parse_outside_json("{not json").is_discarded());
  EXPECT_EQ(parse_outside_json(R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})"));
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
