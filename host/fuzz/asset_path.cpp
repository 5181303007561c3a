// Request paths from the web view against a small asset table: resolution always lands on an
// entry of the table, never outside it, and a name the table holds is served as itself;
// percent-decoding always gives valid UTF-8 and leaves text without escapes as it was; content
// types are never empty.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lib/asset_table.h"

namespace {

using vantrell::fuzz::is_utf8;
using vantrell::fuzz::require;

// Resolution looks at paths only, so the entries need no bytes.
struct Table {
  std::vector<std::string> paths{"/index.html", "/assets/index.js", "/assets/index.css",
                                 "/guide.html", "/help/index.html", "/caf\xC3\xA9.svg"};
  std::vector<vantrell::Asset> assets;

  Table() {
    for (const std::string& path : paths) assets.push_back({path, {}, 0});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table table;
  static const vantrell::AssetTable assets(table.assets);
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const vantrell::Asset* asset = assets.resolve(path);
  require(asset != nullptr);
  require(asset >= table.assets.data() && asset < table.assets.data() + table.assets.size());

  const std::string decoded = vantrell::percent_decode_path(path);
  require(is_utf8(decoded));
  require(decoded.size() <= 3 * size);
  if (path.find('%') == std::string_view::npos && is_utf8(path)) require(decoded == path);
  // A name the table holds, asked for exactly, is what is served.
  if (!decoded.empty() && decoded.back() != '/' && path.find('%') == std::string_view::npos) {
    for (const vantrell::Asset& entry : table.assets) {
      if (entry.path == decoded) require(asset == &entry);
    }
  }

  require(!vantrell::content_type_for(path, std::span(data, size)).empty());
  return 0;
}
