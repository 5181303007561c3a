// The vault's token blob: any bytes as UTF-16LE, and any text encoded to it.
//   - Bytes that decode encode back to exactly the same bytes (the decoder admits only
//     well-formed UTF-16, so nothing is lost either way).
//   - Valid UTF-8 survives encode then decode unchanged; any text encodes to utf16_length()
//     units that decode again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "vault/vault_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrell::vault;
  using vantrell::fuzz::is_utf8;
  using vantrell::fuzz::require;

  if (const auto decoded = decode_utf16le(std::span(data, size))) {
    require(is_utf8(*decoded));
    const SecretBytes encoded = encode_utf16le(*decoded);
    require(encoded.size() == size && std::equal(encoded.begin(), encoded.end(), data));
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SecretBytes encoded = encode_utf16le(text);
  require(encoded.size() == 2 * utf16_length(text));
  const auto back = decode_utf16le(encoded);
  require(back && is_utf8(*back));
  require(!is_utf8(text) || *back == text);
  return 0;
}
