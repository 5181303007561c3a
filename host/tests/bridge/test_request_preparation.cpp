/*
 * Checks how a page's request becomes either something to send, an answer made on the spot, or a
 * refusal text, with no network involved. Each test fills a Request, passes it through
 * prepare_request with a Config, and looks inside the result: a NetworkRequest for http and https,
 * a LocalResponse for a data URL, or an error message. The header rules are driven by a table of
 * rows, the other rules by smaller tests of their own. Nearly all texts and header lists are
 * compared whole, so rewording a refusal or reordering added headers fails here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/request_preparation.h"

namespace vantrell::bridge {
namespace {

using testing::ElementsAreArray;

// The allow list is built from one https service, yet later tests also rely on it to admit a
// subdomain with a port and plain http on localhost. No user agent is set, so the bridge's default
// shows up in the expected headers.
Config test_config() {
  Config config;
  config.allow_list = AllowList::for_service("https://vantrell.co").value();
  config.origin = "vantrell://localhost";
  return config;
}

Result<PreparedRequest> prepare(Request request) { return prepare_request(request, test_config()); }

// An accepted request gives a fixed marker in place of an error, so a wrongly admitted request
// fails with a readable mismatch instead of reading an error that is not there.
std::string refusal(Request request) {
  auto prepared = prepare(std::move(request));
  return prepared ? std::string("(accepted)") : prepared.error().message;
}

// What the rules make of the page's headers, or the refusal text.
struct HeaderRow {
  // Printed with each failed check, as it is the only thing that tells the rows apart.
  const char* reason;
  std::string method;
  std::vector<Header> given;
  // Decides whether the request carries a one-byte body, which is what separates the two POST
  // rows: Content-Length 0 without it, no such header with it.
  bool with_body;
  std::vector<Header> sent;  // empty with `error` set: the request is refused
  // Doubles as the switch between the two kinds of row: left empty, the request must be accepted.
  std::string error;
};

// Compared in full, version number included, so it has to match the default the bridge builds.
const std::string kUa = "VantrellHttpBridge/0.1.14";
// The same value as the origin in test_config; the two must change together.
const Header kOrigin{"Origin", "vantrell://localhost"};

// The expected lists fix an order as well as the contents: the page's surviving headers first,
// then an added Accept-Encoding or Content-Length, then the default User-Agent, and Origin last.
std::vector<HeaderRow> header_rows() {
  return {
      {"nothing given: default User-Agent and our Origin",
       "GET",
       {},
       false,
       {{"User-Agent", kUa}, kOrigin},
       ""},
      {"page's own headers kept in order, names as given",
       "GET",
       {{"Authorization", "Bearer t"}, {"accept", "application/json"}, {"X-Trace", "1"}},
       false,
       {{"Authorization", "Bearer t"},
        {"accept", "application/json"},
        {"X-Trace", "1"},
        {"User-Agent", kUa},
        kOrigin},
       ""},
      {"browser-reserved headers dropped, whatever their case",
       "GET",
       {{"Accept-Charset", "x"},
        {"ACCEPT-ENCODING", "gzip"},
        {"Access-Control-Request-Headers", "x"},
        {"access-control-request-method", "x"},
        {"Connection", "close"},
        {"Content-Length", "5"},
        {"Cookie", "a=1"},
        {"Date", "x"},
        {"DNT", "1"},
        {"Expect", "100-continue"},
        {"Host", "evil.example"},
        {"Origin", "https://evil.example"},
        {"Referer", "x"},
        {"Set-Cookie", "a=1"},
        {"TE", "x"},
        {"Trailer", "x"},
        {"Transfer-Encoding", "chunked"},
        {"Upgrade", "h2c"},
        {"Via", "x"},
        {"X-Kept", "yes"}},
       false,
       {{"X-Kept", "yes"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"proxy- and sec- prefixes dropped",
       "GET",
       {{"Proxy-Authorization", "x"},
        {"proxy-connection", "x"},
        {"Sec-Fetch-Mode", "cors"},
        {"SEC-CH-UA", "x"},
        {"Secret", "kept: not the sec- prefix"}},
       false,
       {{"Secret", "kept: not the sec- prefix"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"page's User-Agent wins over the default",
       "GET",
       {{"user-agent", "Custom/1"}},
       false,
       {{"user-agent", "Custom/1"}, kOrigin},
       ""},
      {"Range asks for the identity encoding",
       "GET",
       {{"Range", "bytes=0-99"}},
       false,
       {{"Range", "bytes=0-99"}, {"Accept-Encoding", "identity"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"POST without a body says Content-Length 0",
       "POST",
       {},
       false,
       {{"Content-Length", "0"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"lower-case put is PUT, and gets Content-Length 0",
       "put",
       {},
       false,
       {{"Content-Length", "0"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"POST with a body leaves the length to the transport",
       "POST",
       {},
       true,
       {{"User-Agent", kUa}, kOrigin},
       ""},
      {"DELETE without a body gets no Content-Length",
       "DELETE",
       {},
       false,
       {{"User-Agent", kUa}, kOrigin},
       ""},
      {"values lose surrounding blanks; tab inside is fine",
       "GET",
       {{"X-A", " \tone\ttwo \t"}},
       false,
       {{"X-A", "one\ttwo"}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"empty value is kept",
       "GET",
       {{"X-Empty", ""}},
       false,
       {{"X-Empty", ""}, {"User-Agent", kUa}, kOrigin},
       ""},
      {"line feed in a value refuses the request",
       "GET",
       {{"X-A", "a\nInjected: 1"}},
       false,
       {},
       "invalid HTTP header value for X-A: control characters are not allowed"},
      {"carriage return in a value",
       "GET",
       {{"X-A", "a\rb"}},
       false,
       {},
       "invalid HTTP header value for X-A: control characters are not allowed"},
      {"NUL in a value",
       "GET",
       {{"X-A", std::string("a\0b", 3)}},
       false,
       {},
       "invalid HTTP header value for X-A: control characters are not allowed"},
      {"DEL in a value",
       "GET",
       {{"X-A", "a\x7f"}},
       false,
       {},
       "invalid HTTP header value for X-A: control characters are not allowed"},
      {"a dropped header is still checked",
       "GET",
       {{"Cookie", "a\r\nX: y"}},
       false,
       {},
       "invalid HTTP header value for Cookie: control characters are not allowed"},
      {"space in a name", "GET", {{"X A", "1"}}, false, {}, "invalid HTTP header name: X A"},
      {"colon in a name", "GET", {{"X:A", "1"}}, false, {}, "invalid HTTP header name: X:A"},
      {"empty name", "GET", {{"", "1"}}, false, {}, "invalid HTTP header name: "},
  };
}

TEST(RequestPreparation, HeaderRules) {
  for (const HeaderRow& row : header_rows()) {
    Request request;
    request.method = row.method;
    request.url = "https://vantrell.co/api";
    request.headers = row.given;
    // The value of the byte does not matter, only that a body is present.
    if (row.with_body) request.body = std::vector<std::uint8_t>{'x'};
    auto prepared = prepare(request);
    // Refused rows are finished here, since there is no prepared request to look into. The ASSERT
    // checks end the whole test, so rows after a failed one are not run.
    if (!row.error.empty()) {
      ASSERT_FALSE(prepared) << row.reason;
      EXPECT_EQ(prepared.error().message, row.error) << row.reason;
      continue;
    }
    ASSERT_TRUE(prepared) << row.reason << ": " << prepared.error().message;
    const auto& network = std::get<NetworkRequest>(prepared.value());
    // Matches order and count too, so a reserved header that slipped through fails the row even
    // when all the expected ones are there.
    EXPECT_THAT(network.headers, ElementsAreArray(row.sent)) << row.reason;
  }
}

TEST(RequestPreparation, BodyPartsAreABodyButNeverBesideBytes) {
  Request request;
  request.method = "POST";
  request.url = "https://vantrell.co/files";
  request.body_parts = std::vector<BodyPart>{};  // an empty body is a body
  auto prepared = prepare(request);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_THAT(std::get<NetworkRequest>(prepared.value()).headers,
              ElementsAreArray(std::vector<Header>{{"User-Agent", kUa}, kOrigin}))
      << "the length is the transport's, not a Content-Length of 0";

  // The empty body parts set above are still in place, so the request now has both kinds of body
  // at once.
  request.body = std::vector<std::uint8_t>{'x'};
  EXPECT_EQ(refusal(request), "a request has a body or body parts, not both");
}

TEST(RequestPreparation, ConfiguredUserAgentAndOrigin) {
  Config config = test_config();
  config.user_agent = "VantrellUploader/0.1.14";
  config.origin = "http://tauri.localhost";
  Request request;
  // Plain http on localhost passes under the same allow list that refuses https on localhost in
  // the scope test.
  request.url = "http://localhost:3000/";
  auto prepared = prepare_request(request, config);
  ASSERT_TRUE(prepared);
  EXPECT_THAT(std::get<NetworkRequest>(prepared.value()).headers,
              ElementsAreArray(std::vector<Header>{{"User-Agent", "VantrellUploader/0.1.14"},
                                                   {"Origin", "http://tauri.localhost"}}));
}

// As in the Fetch standard, upper-casing covers a fixed set of methods and PATCH is not among
// them: "patch" goes out as "patch", while "get" becomes "GET".
TEST(RequestPreparation, MethodsAreNormalisedLikeFetch) {
  for (auto [given, sent] : std::vector<std::pair<std::string, std::string>>{{"get", "GET"},
                                                                             {"Post", "POST"},
                                                                             {"delete", "DELETE"},
                                                                             {"PATCH", "PATCH"},
                                                                             {"patch", "patch"},
                                                                             {"options", "OPTIONS"},
                                                                             {"head", "HEAD"}}) {
    Request request;
    request.method = given;
    request.url = "https://vantrell.co/";
    auto prepared = prepare(request);
    ASSERT_TRUE(prepared) << given;
    EXPECT_EQ(std::get<NetworkRequest>(prepared.value()).method, sent);
  }
  Request bad;
  // A space would end the method early in the request line, so the text is refused rather than
  // trimmed.
  bad.method = "GET /x";
  bad.url = "https://vantrell.co/";
  EXPECT_EQ(refusal(bad), "invalid HTTP method: GET /x");
}

// A scheme the bridge does not speak is refused by name even on the configured host, as the ftp
// row shows. The scheme is reported in lower case, while a scope refusal quotes the URL exactly as
// the page gave it. In the row with an @, vantrell.co is only the user name and the host is
// evil.example.
TEST(RequestPreparation, SchemeAndScopeRefusals) {
  struct Row {
    std::string url;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"ftp://vantrell.co/file", "scheme ftp not supported"},
      {"FILE:///etc/passwd", "scheme file not supported"},
      {"javascript:alert(1)", "scheme javascript not supported"},
      {"blob:vantrell://localhost/1234", "scheme blob not supported"},
      {"https://evil.example/", "url not allowed on the configured scope: https://evil.example/"},
      {"http://vantrell.co/api", "url not allowed on the configured scope: http://vantrell.co/api"},
      {"https://localhost:3000/",
       "url not allowed on the configured scope: https://localhost:3000/"},
      {"https://vantrell.co@evil.example/",
       "url not allowed on the configured scope: https://vantrell.co@evil.example/"},
      {"HTTPS://EVIL.EXAMPLE", "url not allowed on the configured scope: HTTPS://EVIL.EXAMPLE"},
  };
  for (const Row& row : rows) {
    Request request;
    request.url = row.url;
    EXPECT_EQ(refusal(request), row.error) << row.url;
  }
}

TEST(RequestPreparation, UnparseableUrlsCarryCurlsText) {
  Request request;
  // The %2f decodes to a slash, which a host name cannot hold; reading the host up to it or after
  // it would give two different answers.
  request.url = "https://evil.example%2fvantrell.co/";
  // The reason is taken from libcurl at run time, so the check does not depend on the wording of
  // the linked version.
  EXPECT_EQ(refusal(request), "invalid url https://evil.example%2fvantrell.co/: " +
                                  std::string(curl_url_strerror(CURLUE_BAD_HOSTNAME)));
  request.url = "/relative/path";
  // Only the part before libcurl's own text is fixed, as which of its errors applies is left open
  // here.
  EXPECT_THAT(refusal(request), testing::StartsWith("invalid url /relative/path: "));
}

TEST(RequestPreparation, AdmittedUrlKeepsCurlsParseForTheTransport) {
  Request request;
  // Admitted although the host differs from the configured one in case, subdomain and port.
  request.url = "https://API.vantrell.co:8443/a?b=c";
  auto prepared = prepare(request);
  ASSERT_TRUE(prepared);
  const auto& network = std::get<NetworkRequest>(prepared.value());
  char* host = nullptr;
  // libcurl allocates the string it hands back, and the caller has to release it with curl_free.
  ASSERT_EQ(curl_url_get(network.url.get(), CURLUPART_HOST, &host, 0), CURLUE_OK);
  // The parsed host keeps the page's capitals. A failed EXPECT lets the test go on, so the string
  // is still freed.
  EXPECT_STREQ(host, "API.vantrell.co");
  curl_free(host);
}

TEST(RequestPreparation, DataUrlIsAnsweredLocallyWithoutHeaderRules) {
  Request request;
  request.method = "POST";
  request.url = "data:text/plain;charset=utf-8,caf%C3%A9";
  // The line feed would refuse a network request, so acceptance shows that the header rules are
  // not applied to a data URL.
  request.headers = {{"X-A", "ignored\n"}};
  auto prepared = prepare(request);
  ASSERT_TRUE(prepared) << prepared.error().message;
  const auto& local = std::get<LocalResponse>(prepared.value());
  EXPECT_EQ(local.head.status, 200);
  EXPECT_EQ(local.head.status_text, "OK");
  EXPECT_EQ(local.head.url, request.url);
  // The type is the part of the URL between "data:" and the comma, parameters included.
  EXPECT_THAT(local.head.headers,
              ElementsAreArray(std::vector<Header>{{"Content-Type", "text/plain;charset=utf-8"}}));
  // The escapes %C3 and %A9 become one byte each, so the body is five bytes long.
  EXPECT_EQ(std::string(local.body.begin(), local.body.end()), "caf\xc3\xa9");
}

}  // namespace
}  // namespace vantrell::bridge
