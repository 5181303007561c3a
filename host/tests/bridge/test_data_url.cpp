/*
 * Checks the data: URL decoder against one table of URLs, each with the media type and bytes it
 * must give, or a null media type where it must be refused. The table feeds a parameterised test,
 * so a row is a test of its own and a new case needs just a new row.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "bridge/data_url.h"

namespace vantrell::bridge {
namespace {

// The bytes are a std::string because decoded data may contain zero bytes; such a row must give
// its length explicitly.
struct Row {
  const char* url;
  const char* media_type;  // nullptr: the URL is refused
  std::string bytes;
  const char* reason;
};

const Row kRows[] = {
    {"data:,Hello%2C%20World!", "text/plain;charset=US-ASCII", "Hello, World!",
     "no media type: the RFC 2397 default"},
    {"data:text/html,%3Ch1%3Ehi%3C%2Fh1%3E", "text/html", "<h1>hi</h1>", "percent-encoded data"},
    {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x", "parameters only: text/plain"},
    {"data:text/plain;base64,SGVsbG8=", "text/plain", "Hello", "base64 with padding"},
    {"data:;base64,SGVsbG8", "text/plain;charset=US-ASCII", "Hello", "base64 without padding"},
    {"DATA:image/png;BASE64,iVBO", "image/png", "\x89PN", "scheme and base64 marker in any case"},
    {"data:application/octet-stream;base64,AP8A%2F%2Bs=", "application/octet-stream",
     std::string("\x00\xff\x00\xff\xeb", 5), "binary, with percent-encoded base64 characters"},
    {"data:text/plain;base64,SGVs bG8=\n", "text/plain", "Hello", "whitespace inside base64"},
    {"data:text/plain,a%zzb%", "text/plain", "a%zzb%", "a stray percent stays as it is"},
    {"data:text/plain,a,b", "text/plain", "a,b", "only the first comma separates"},
    {"data:text/plain,abc#frag", "text/plain", "abc", "the fragment is not data"},
    {"data:,", "text/plain;charset=US-ASCII", "", "empty data"},
    {"data:text/plain;base64,SGVsbG8=x", nullptr, "", "data after padding"},
    {"data:text/plain;base64,S", nullptr, "", "impossible base64 length"},
    {"data:text/plain;base64,SGV*bG8=", nullptr, "", "character outside base64"},
    {"data:text/plain", nullptr, "", "no comma"},
};

// Names the row by its reason, in characters any test runner takes.
void PrintTo(const Row& row, std::ostream* out) {
  for (const char* c = row.reason; *c != '\0'; ++c) {
    // The cast matters: isalnum is undefined for a negative char. "no media type: the RFC 2397
    // default" prints with "_" for the colon.
    bool plain = std::isalnum(static_cast<unsigned char>(*c)) || *c == ' ' || *c == '-';
    *out << (plain ? *c : '_');
  }
}

class DataUrlTable : public testing::TestWithParam<Row> {};

TEST_P(DataUrlTable, Decodes) {
  const Row& row = GetParam();
  auto decoded = decode_data_url(row.url);
  if (row.media_type == nullptr) {
    ASSERT_FALSE(decoded) << row.reason;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(decoded.error().message.rfind("invalid data url: ", 0), 0u)
        << decoded.error().message;
    return;
  }
  ASSERT_TRUE(decoded) << row.reason << ": " << decoded.error().message;
  EXPECT_EQ(decoded->media_type, row.media_type) << row.reason;
  // Built from the iterator range, so a zero byte does not end the comparison early.
  EXPECT_EQ(std::string(decoded->bytes.begin(), decoded->bytes.end()), row.bytes) << row.reason;
}

INSTANTIATE_TEST_SUITE_P(Urls, DataUrlTable, testing::ValuesIn(kRows));

}  // namespace
}  // namespace vantrell::bridge
