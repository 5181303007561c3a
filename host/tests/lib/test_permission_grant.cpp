/*
 * Checks the steps that guard a call from the page: taking the origin out of a URL, admitting a
 * window label together with an origin, and routing a named command with JSON arguments to its
 * handler.
 */
#include <gtest/gtest.h>

#include "lib/app_context.h"
#include "lib/call_dispatch.h"

namespace vantrell {
namespace {

TEST(PermissionGrant, AdmitsOnlyTheMainWindowsOwnContent) {
  // Label and origin must both match exactly; a matching prefix, as in the look-alike row, is not
  // enough.
  const PermissionGrant grant("main", "vantrell://localhost");
  const struct {
    std::string_view label, origin;
    bool admitted;
    const char* why;
  } cases[] = {
      {"main", "vantrell://localhost", true, "own content"},
      {"other", "vantrell://localhost", false, "another window"},
      {"main", "https://evil.example", false, "a remote page in the window"},
      {"main", "vantrell://localhost.evil", false, "look-alike origin"},
      {"", "", false, "no web view at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(grant.admit(c.label, c.origin).ok(), c.admitted) << c.why;
}

TEST(OriginOf, TakesSchemeAndAuthority) {
  EXPECT_EQ(origin_of("vantrell://localhost/index.html"), "vantrell://localhost");
  // Scheme and host are lower-cased and the port stays; path, query and fragment go.
  EXPECT_EQ(origin_of("HTTP://LocalHost:1420/x?y#z"), "http://localhost:1420");
  EXPECT_EQ(origin_of("about:blank"), "");
}

TEST(CallDispatcher, RoutesByNameAndRefusesTheRest) {
  CallDispatcher dispatcher;
  dispatcher.add("echo", [](const Json& args, Reply reply) { reply(args); });
  std::optional<Result<Json>> got;
  // Each reply overwrites the last, and it is read right after dispatch, so the dispatcher must
  // answer before it returns.
  const auto capture = [&](Result<Json> r) { got = std::move(r); };

  dispatcher.dispatch("echo", R"({"a":1})", capture);
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value()["a"], 1);

  dispatcher.dispatch("nope", "{}", capture);
  EXPECT_EQ(got->error().message, "command nope not found");

  // Two of these are valid JSON, but arguments must be an object.
  for (const char* bad : {"[1]", "not json", "\"text\""}) {
    dispatcher.dispatch("echo", bad, capture);
    EXPECT_FALSE(got->ok()) << bad;
  }
}

}  // namespace
}  // namespace vantrell
