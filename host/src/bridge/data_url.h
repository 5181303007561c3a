#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vantrell::bridge {

struct DataUrl {
  std::string media_type;  // as written, or "text/plain;charset=US-ASCII" when omitted
  std::vector<std::uint8_t> bytes;
};

// Decodes a data: URL (RFC 2397): "data:[<media type>][;base64],<data>", the data percent-encoded
// or base64 (whitespace inside base64 is ignored, padding is optional). A fragment is not data.
Result<DataUrl> decode_data_url(std::string_view url);

}  // namespace vantrell::bridge
