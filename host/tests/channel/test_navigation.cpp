// Which pages the window may open, as every shell asks.
#include <gtest/gtest.h>

#include "channel/navigation.h"

namespace vantrell {
namespace {

// Checks may_navigate, which answers from the kind of navigation, the URI asked for and the
// interface's own origin. Inside the window the scheme, host and port must all match that origin,
// with about:blank as the table's one exception.
constexpr std::string_view kOrigin = "vantrell://localhost";

TEST(Navigation, OnlyTheInterfacesOwnPagesOpenInTheWindow) {
  // A plain prefix comparison with kOrigin would let the localhost.evil.example and localhost:8080
  // rows through, since both begin with its text.
  const struct {
    std::string_view uri;
    bool allowed;
    const char* why;
  } rows[] = {
      {"vantrell://localhost/index.html", true, "the interface's document"},
      {"vantrell://localhost/patients?page=2#top", true, "any path, query and fragment"},
      {"VANTRELL://LocalHost/index.html", true, "scheme and host in any case"},
      {"about:blank", true, "the web view opens it on its own"},
      {"about:blank#x", false, "only about:blank itself"},
      {"https://vantrell.co/", false, "the service, even"},
      {"vantrell://localhost.evil.example/", false, "a host that only begins like ours"},
      {"vantrell://localhost:8080/", false, "another port is another origin"},
      {"file:///home/d/scan.png", false, "a file dropped where the page did not take it"},
      {"", false, "no URI at all"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(may_navigate(Navigation::kInWindow, row.uri, kOrigin), row.allowed) << row.why;
  }
}

TEST(Navigation, NoNewWindowOpensEvenForTheInterfacesOwnPages) {
  // The first test allows this same URI in the window, so the refusal here comes from the kind of
  // navigation alone.
  EXPECT_FALSE(may_navigate(Navigation::kNewWindow, "vantrell://localhost/index.html", kOrigin));
  EXPECT_FALSE(may_navigate(Navigation::kNewWindow, "https://vantrell.co/", kOrigin));
}

}  // namespace
}  // namespace vantrell
