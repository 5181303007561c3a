// How the host's own origin answers its web view, as every shell translates it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/web_answer.h"

namespace vantrell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Checks how a request to the host's own origin is sorted by method and path, and which status,
// headers and body WebAnswers gives for each outcome. Most expectations compare a whole answer, so
// a header too many or in another place fails them too. The last test builds WebAnswers with
// another origin and looks for the headers that let its pages call. Bodies are byte vectors, which
// this helper makes from text.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// OPTIONS decides by itself, whatever the path. A call needs both the exact method POST and a path
// under /ipc/; the other rows, even the one with no method, fall through to an asset.
TEST(WebAnswers, ARequestIsACallAPreflightOrAnAsset) {
  const struct {
    std::string_view method;
    std::string_view path;
    WebRequestKind kind;
    const char* why;
  } rows[] = {
      {"POST", "/ipc/store_get", WebRequestKind::kCall, "a call"},
      {"POST", "/ipc/http_request", WebRequestKind::kCall, "a raw call alike"},
      {"GET", "/ipc/store_get", WebRequestKind::kAsset, "a call is only ever POSTed"},
      {"POST", "/index.html", WebRequestKind::kAsset, "a POST elsewhere asks for the page"},
      {"post", "/ipc/store_get", WebRequestKind::kAsset, "methods are exact"},
      {"OPTIONS", "/ipc/store_get", WebRequestKind::kPreflight, "the check before a call"},
      {"OPTIONS", "/index.html", WebRequestKind::kPreflight, "on any path"},
      {"GET", "/assets/index.js", WebRequestKind::kAsset, "an asset"},
      {"", "/", WebRequestKind::kAsset, "no method given"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(web_request_kind(row.method, row.path), row.kind) << row.why;
  }
}

TEST(WebAnswers, ValuesAreJsonRefusalsPlainTextAndBodiesStreams) {
  const WebAnswers answers("");
  EXPECT_EQ(answers.value(Json{{"a", 1}}),
            (WebAnswer{200, "OK", {{"Content-Type", "application/json"}}, bytes_of(R"({"a":1})")}));
  EXPECT_EQ(answers.value(Json(nullptr)),
            (WebAnswer{200, "OK", {{"Content-Type", "application/json"}}, bytes_of("null")}));
  // The same value() takes a result or a failure. A failure made from text alone has no kind, so
  // no Vantrell-Failure-Kind header appears.
  EXPECT_EQ(answers.value(fail("store 3 not found")),
            (WebAnswer{400,
                       "Bad Request",
                       {{"Content-Type", "text/plain; charset=utf-8"}},
                       bytes_of("store 3 not found")}));
  EXPECT_EQ(answers.stream(),
            (WebAnswer{200, "OK", {{"Content-Type", "application/octet-stream"}}, {}}));
  EXPECT_EQ(answers.asset({"text/css", bytes_of("a{}")}),
            (WebAnswer{200, "OK", {{"Content-Type", "text/css"}}, bytes_of("a{}")}));
  // A 204 has no body, yet Content-Type is still set. The last test relies on that when it expects
  // it first in every answer.
  EXPECT_EQ(answers.preflight(),
            (WebAnswer{204, "No Content", {{"Content-Type", "text/plain"}}, {}}));
}

TEST(WebAnswers, ARefusalNamesItsKindBesideItsText) {
  const WebAnswers answers("");
  // Given only a kind, the failure brings that kind's own text. The kind travels in a header, so
  // the body stays plain words.
  EXPECT_EQ(answers.value(fail(FailureKind::kFileChanged)),
            (WebAnswer{400,
                       "Bad Request",
                       {{"Content-Type", "text/plain; charset=utf-8"},
                        {"Vantrell-Failure-Kind", "file_changed"}},
                       bytes_of("the file changed on disk since it was chosen")}));
  // The client's own words, with the kind the host found for them.
  const WebAnswer unreachable = answers.value(fail("Could not connect", FailureKind::kNoAnswer));
  EXPECT_EQ(unreachable.body, bytes_of("Could not connect"));
  EXPECT_EQ(unreachable.headers.back(),
            (std::pair<std::string, std::string>("Vantrell-Failure-Kind", "no_answer")));
}

TEST(WebAnswers, EveryAnswerLetsTheOneOtherOriginCallWhenThereIsOne) {
  const WebAnswers answers("http://127.0.0.1:1420");
  // A browser hides a custom header from a script of another origin unless it is exposed. Without
  // the last entry such a page would get the 400 and its text but could not read the kind.
  const Headers cross_origin = {
      {"Access-Control-Allow-Origin", "http://127.0.0.1:1420"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Allow-Methods", "GET, POST"},
      {"Access-Control-Expose-Headers", "Vantrell-Failure-Kind"},
  };
  // The failure here has no kind on purpose: one with a kind would carry an extra header and break
  // the count of five, which is Content-Type plus the four above.
  for (const WebAnswer& answer :
       {answers.value(Json(1)), answers.value(fail("no")), answers.stream(),
        answers.asset({"text/html", {}}), answers.preflight()}) {
    // Stops the test before the lines below index into a list that may be too short.
    ASSERT_EQ(answer.headers.size(), 5u);
    EXPECT_EQ(answer.headers[0].first, "Content-Type");
    EXPECT_EQ(Headers(answer.headers.begin() + 1, answer.headers.end()), cross_origin);
  }
}

}  // namespace
}  // namespace vantrell
