/*
 * Packs short texts with Brotli, builds an asset table over them and checks how a request path
 * finds its asset, what is served for it, and what bad data or odd escapes lead to. The fixture
 * owns the texts and the packed bytes. Tests that use it declare it before the table, so it is
 * destroyed after the table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/asset_table.h"

namespace vantrell {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Holds the buffer's capacity on the way in and the number of bytes written on the way out; the
  // resize below cuts the vector to that.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<std::string> texts{"<!doctype html><title>app</title>", "console.log(1)",
                                 "body{}", "<p>guide</p>", "<p>help</p>"};
  std::vector<std::vector<std::uint8_t>> packed;
  std::vector<Asset> assets;
  Fixture() {
    // Paths pair with texts by index: the third path, /assets/index.css, gets "body{}".
    const char* paths[] = {"/index.html", "/assets/index.js", "/assets/index.css", "/guide.html",
                           "/help/index.html"};
    // All packing is done before the first asset is built from packed[i], so no later push_back
    // can move the elements.
    for (std::size_t i = 0; i < texts.size(); ++i) packed.push_back(compress(texts[i]));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The last value is the length before compression: 6 for "body{}", whatever its packed size.
      assets.push_back({paths[i], packed[i], texts[i].size()});
    }
  }
};

TEST(AssetTable, ResolvesRequestPaths) {
  Fixture fixture;
  const AssetTable table(fixture.assets);
  const struct {
    std::string_view request;
    std::string_view expected;
    const char* why;
  } cases[] = {
      {"/", "/index.html", "the root is the document"},
      {"", "/index.html", "an empty path is the document"},
      {"/index.html", "/index.html", "the document by name"},
      {"/assets/index.js", "/assets/index.js", "the script"},
      {"/assets/index.css/", "/assets/index.css", "one trailing slash is removed"},
      {"/assets/%69ndex.js", "/assets/index.js", "percent-decoding"},
      {"/patients", "/index.html", "an unknown path falls back to the document"},
      {"/guide", "/guide.html", "path + .html"},
      {"/help", "/help/index.html", "path + /index.html"},
      {"/help/", "/help/index.html", "trailing slash, then /index.html"},
      {"/assets/%FF.js", "/index.html", "bytes that are not UTF-8 do not crash"},
      {"/assets/index.js%", "/index.html", "a lone percent sign is kept as it is"},
      {"/../index.html", "/index.html", "nothing escapes the table"},
  };
  for (const auto& c : cases) {
    const Asset* asset = table.resolve(c.request);
    // Every row expects an asset, since a path that matches nothing ends at the document. The
    // assertion leaves the test on null, before the next line reads through the pointer.
    ASSERT_NE(asset, nullptr) << c.why;
    EXPECT_EQ(asset->path, c.expected) << c.why;
  }
}

TEST(AssetTable, ServesDecompressedBytesWithContentType) {
  Fixture fixture;
  const AssetTable table(fixture.assets);
  const struct {
    std::string_view request;
    std::string_view type;
    std::string_view body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", fixture.texts[0]},
      {"/assets/index.js", "text/javascript; charset=utf-8", fixture.texts[1]},
      {"/assets/index.css", "text/css; charset=utf-8", fixture.texts[2]},
  };
  for (const auto& c : cases) {
    // The request "/" has no extension, yet expects the HTML type: the type has to follow the
    // asset found, not the path asked for.
    auto served = table.serve(c.request);
    ASSERT_TRUE(served.ok()) << c.request;
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), c.body);
  }
}

TEST(AssetTable, CorruptDataIsAnErrorNotACrash) {
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  // The path does match, so lookup succeeds and the error has to come from unpacking four bytes
  // that claim to hold 100.
  const Asset assets[] = {{"/index.html", garbage, 100}};
  EXPECT_FALSE(AssetTable(assets).serve("/").ok());
}

TEST(PercentDecodePath, ReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  // C3 opens a two-byte sequence that never ends, so it becomes one U+FFFD (EF BF BD). The three
  // bytes of the surrogate below become one U+FFFD each.
  EXPECT_EQ(percent_decode_path("/%C3"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_path("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")
      << "an encoded surrogate is not UTF-8";
}

}  // namespace
}  // namespace vantrell
