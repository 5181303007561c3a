// data: URLs from the page. The input is decoded as a URL as it is, and its bytes are also
// written as a data: URL both ways (base64, with padding and without, and percent-encoded) which
// must decode back to exactly those bytes.
#include "bridge/data_url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

using vantrell::fuzz::require;

std::string base64(const std::uint8_t* data, std::size_t size, bool padded) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t left = size - i;
  if (left == 0) return out;
  std::uint32_t n = data[i] << 16;
  if (left == 2) n |= data[i + 1] << 8;
  out += kAlphabet[(n >> 18) & 63];
  out += kAlphabet[(n >> 12) & 63];
  if (left == 2) out += kAlphabet[(n >> 6) & 63];
  if (padded) out.append(3 - left, '=');
  return out;
}

// Every byte but unreserved ones escaped, so '#', ',' and '%' in the data cannot be misread.
std::string percent_encoded(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void require_decodes_to(const std::string& url, const std::uint8_t* data, std::size_t size,
                        std::string_view media_type) {
  const auto decoded = vantrell::bridge::decode_data_url(url);
  require(decoded.ok());
  require(decoded->media_type == media_type);
  require(decoded->bytes == std::vector<std::uint8_t>(data, data + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = vantrell::bridge::decode_data_url(text); decoded.ok()) {
    require(!decoded->media_type.empty());
    // Data is never longer than what carries it.
    require(decoded->bytes.size() <= size);
  }

  require_decodes_to("data:image/png;base64," + base64(data, size, true), data, size, "image/png");
  require_decodes_to("DATA:;BASE64," + base64(data, size, false), data, size,
                     "text/plain;charset=US-ASCII");
  require_decodes_to("data:application/octet-stream," + percent_encoded(data, size) + "#tail", data,
                     size, "application/octet-stream");
  return 0;
}
