#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vantrell {

// One file of the interface, stored Brotli-compressed in the executable.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index.js", ...
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decompressed size
};

struct ServedAsset {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // The entry a request path resolves to: trailing slash and percent-decoding, then the path,
  // path + ".html", path + "/index.html", and finally the document itself.
  const Asset* resolve(std::string_view request_path) const;

  // Resolves and decompresses; only fails when the table lacks the document or is corrupt.
  Result<ServedAsset> serve(std::string_view request_path) const;

 private:
  const Asset* find(std::string_view path) const;
  std::span<const Asset> assets_;
};

// Percent-decodes a URL path; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size);

// The table compiled into the program (generated at build time).
const AssetTable& embedded_assets();
// The 32 x 32 RGBA window icon compiled into the program.
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace vantrell
