#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "lib/allow_list.h"

namespace vantrell {
namespace {

struct Row {
  const char* url;
  bool admitted;
  const char* reason;
};

// The list as the product builds it: service at https://vantrell.co.
const Row kRows[] = {
    // Entry 1: plain http to localhost, any port, any path.
    {"http://localhost/", true, "localhost, default port"},
    {"http://localhost:1420/assets/x.js?v=1#top", true, "localhost, any port, path, query"},
    {"http://LocalHost:8080/", true, "host names compare without case"},
    {"https://localhost/", false, "https to localhost is not an entry"},
    {"https://localhost:8443/", false, "https to localhost on another port"},
    {"http://localhost./", false, "trailing dot"},
    {"http://localhost%2e/", false, "percent-encoded trailing dot"},
    {"http://127.0.0.1/", false, "IPv4 literal, even for loopback"},
    {"http://[::1]/", false, "IPv6 literal"},
    {"http://2130706433/", false, "IPv4 as one number"},
    {"http://0x7f.1/", false, "IPv4 in hex shorthand"},
    {"http://localhost.evil.example/", false, "localhost as a label of another domain"},
    {"http://evil.localhost/", false, "sub-domain of localhost is not localhost"},

    // Entries 2 and 3: https to the service domain and its sub-domains.
    {"https://vantrell.co/", true, "the service domain"},
    {"https://vantrell.co/api/patients?page=2", true, "any path and query"},
    {"https://vantrell.co:8443/", true, "any port"},
    {"https://VANTRELL.CO/", true, "domain compares without case"},
    {"https://api.vantrell.co/", true, "a sub-domain"},
    {"https://a.b.Vantrell.Co/x", true, "a deeper sub-domain, mixed case"},
    {"https://files_eu.vantrell.co/", true, "underscore in a label"},
    {"http://vantrell.co/", false, "plain http to the service domain"},
    {"http://api.vantrell.co/", false, "plain http to a sub-domain"},
    {"https://vantrell.co./", false, "trailing dot"},
    {"https://api.vantrell.co./", false, "trailing dot on a sub-domain"},
    {"https://evilvantrell.co/", false, "suffix without a dot boundary"},
    {"https://vantrell.co.evil.example/", false, "service domain as prefix of another"},
    {"https://vantrell.com/", false, "look-alike domain"},
    {"https://.vantrell.co/", false, "empty label"},
    {"https://a..vantrell.co/", false, "empty label inside"},
    {"https://xn--80ak6aa92e.co/", false, "punycode look-alike"},
    {"https://\xc3\xa9.vantrell.co/", false, "raw non-ASCII host"},

    // Tricks with other parts of the URL.
    {"https://vantrell.co@evil.example/", false, "user-info makes evil.example the host"},
    {"https://vantrell.co:443@evil.example/", false, "user-info with a port-like password"},
    {"https://vantrell.co;x@evil.example/", false, "user-info with options"},
    {"https://user@vantrell.co/", false, "credentials are refused even on the right host"},
    {"https://user:pw@api.vantrell.co/", false, "credentials with password"},
    {"https://evil.example%2fvantrell.co/", false, "percent-encoded slash in the host"},
    {"https://evil.example%2evantrell.co/", false, "percent-encoded dot in the host"},
    {"https://vantrell%2eco/", false, "percent-encoded dot, even if it decodes to the domain"},
    {"https://evil.example%40vantrell.co/", false, "percent-encoded at-sign"},
    {"https://evil.example\\@vantrell.co/", false, "backslash before the at-sign"},
    {"https://vantrell.co\\.evil.example/", false, "backslash in the host"},
    {"https:\\\\vantrell.co/", false, "backslashes for slashes"},
    {"https://vantrell.co#@evil.example", true,
     "fragment is not the authority: host is vantrell.co"},
    {"https://vantrell.co/?next=https://evil.example%2f", true,
     "percent and :// in the query only"},
    {"https://vantrell.co\t/", false, "tab in the host"},
    {"https://vantrell.co%00.evil.example/", false, "encoded NUL"},
    {"https://1.2.3.4/", false, "IP literal"},
    {"ftp://vantrell.co/", false, "other scheme"},
    {"ws://localhost/", false, "websocket scheme"},
    {"//vantrell.co/", false, "no scheme"},
    {"vantrell.co", false, "not a URL"},
    {"", false, "empty"},
};

// Names the row by its reason, in characters any test runner takes.
void PrintTo(const Row& row, std::ostream* out) {
  for (const char* c = row.reason; *c != '\0'; ++c) {
    bool plain = std::isalnum(static_cast<unsigned char>(*c)) || *c == ' ' || *c == '-';
    *out << (plain ? *c : '_');
  }
}

class AllowListTable : public testing::TestWithParam<Row> {};

TEST_P(AllowListTable, JudgesTheHostCurlWouldConnectTo) {
  auto list = AllowList::for_service("https://vantrell.co");
  ASSERT_TRUE(list) << list.error().message;
  const Row& row = GetParam();
  EXPECT_EQ(list->admits(row.url), row.admitted) << row.url << " — " << row.reason;
}

INSTANTIATE_TEST_SUITE_P(Urls, AllowListTable, testing::ValuesIn(kRows));

TEST(AllowList, DomainComesFromTheBaseUrlWithoutCase) {
  auto list = AllowList::for_service("https://App.Example.ORG:8443");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->service_domain(), "app.example.org");
  EXPECT_TRUE(list->admits("https://app.example.org/x"));
  EXPECT_TRUE(list->admits("https://eu.app.example.org/x"));
  EXPECT_FALSE(list->admits("https://example.org/x")) << "the parent domain is not the service";
  EXPECT_FALSE(list->admits("https://vantrell.co/"));
}

TEST(AllowList, BaseUrlMustNameADomain) {
  EXPECT_FALSE(AllowList::for_service("not a url"));
  EXPECT_FALSE(AllowList::for_service("https://127.0.0.1:3000"));
  EXPECT_FALSE(AllowList::for_service("https://[::1]"));
  EXPECT_FALSE(AllowList::for_service("https://vantrell.co."));
}

TEST(AllowList, DefaultListAdmitsNothing) {
  AllowList nothing;
  EXPECT_FALSE(nothing.admits("http://localhost/"));
  EXPECT_FALSE(nothing.admits("https://vantrell.co/"));
}

TEST(AllowList, JudgesAParseCurlResolvedFromARelativeLocation) {
  auto list = AllowList::for_service("https://vantrell.co");
  ASSERT_TRUE(list);
  auto base = parse_url("https://vantrell.co/a/b");
  ASSERT_TRUE(base);
  ASSERT_EQ(curl_url_set(base->get(), CURLUPART_URL, "//evil.example/x", 0), CURLUE_OK);
  EXPECT_FALSE(list->admits("//evil.example/x", base->get()));

  auto same = parse_url("https://vantrell.co/a/b");
  ASSERT_TRUE(same);
  ASSERT_EQ(curl_url_set(same->get(), CURLUPART_URL, "../c?d=e", 0), CURLUE_OK);
  EXPECT_TRUE(list->admits("../c?d=e", same->get()));

  auto encoded = parse_url("https://vantrell.co/");
  ASSERT_TRUE(encoded);
  ASSERT_EQ(curl_url_set(encoded->get(), CURLUPART_URL, "//vantrell%2eco/", 0), CURLUE_OK);
  EXPECT_FALSE(list->admits("//vantrell%2eco/", encoded->get())) << "percent sign in the authority";
}

TEST(ParseUrl, GivesCurlsOwnErrorText) {
  auto parsed = parse_url("https://evil.example%2fvantrell.co/");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, curl_url_strerror(CURLUE_BAD_HOSTNAME));
}

}  // namespace
}  // namespace vantrell
