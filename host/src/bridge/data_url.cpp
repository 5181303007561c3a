/*
 * Turns a data: URL into a media type and bytes without any network. decode_data_url() cuts the
 * text at the fragment and the first comma, reads the part before the comma as media type and
 * base64 marker, and percent-decodes the rest. Only with the marker do those bytes then pass
 * through base64_decode(), whose refusal becomes the result.
 */
#include "bridge/data_url.h"

#include <cctype>

#include "lib/hex.h"
#include "lib/text.h"

namespace vantrell::bridge {
namespace {

constexpr std::string_view kDefaultMediaType = "text/plain;charset=US-ASCII";

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool iends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

// A '%' not followed by two hex digits stays as it is, as URL percent-decoding does.
std::vector<std::uint8_t> percent_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives byte 65, while a trailing "%4" is copied
    // as two plain characters.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<std::uint8_t>(text[i]));
  }
  return out;
}

int base64_value(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' lands here as well, so padding left in the text makes the decoder refuse it.
  return -1;
}

// Forgiving base64: whitespace is skipped and the '=' padding may be left out, but a length that
// no encoding produces, stray characters or set low bits refuse the data.
Result<std::vector<std::uint8_t>> base64_decode(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> text;
  text.reserve(input.size());
  for (std::uint8_t c : input) {
    if (!is_ascii_space(static_cast<char>(c))) text.push_back(c);
  }
  // Padding is removed only from a text of full length: "QQ==" becomes "QQ", but "QQ=" keeps its
  // '=' and is refused below. At least three characters remain after the first removal, so back()
  // is valid.
  if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
    text.pop_back();
    if (text.back() == '=') text.pop_back();
  }
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid data url: base64 data has a wrong length");

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t c : text) {
    int value = base64_value(c);
    if (value < 0) return fail("invalid data url: base64 data holds a character outside base64");
    // Bits already written out shift up and finally fall off the top; just the low `bits` bits
    // still count. For "QQ" (16, 16) the buffer reaches 1040 with 12 bits, which yields byte 65
    // and leaves four zero bits.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // "QR" also yields 65 but leaves 0001 behind, so it is refused here.
  if ((buffer & ((1u << bits) - 1)) != 0) {
    return fail("invalid data url: base64 data does not end cleanly");
  }
  return out;
}

}  // namespace

Result<DataUrl> decode_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  if (!istarts_with(url, kScheme)) {
    return fail("invalid data url: not a data: URL");
  }
  std::string_view rest = url.substr(kScheme.size());
  // Cut before the comma is looked for, so a comma inside the fragment does not count as the
  // separator.
  rest = rest.substr(0, rest.find('#'));
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return fail("invalid data url: no comma before the data");

  std::string_view media_type = trim(rest.substr(0, comma));
  bool base64 = false;
  // The marker needs a ';' before it, with spaces allowed between: "text/plain; base64" leaves
  // "text/plain", while a bare "base64" stays the media type and the data is not base64-decoded.
  if (iends_with(media_type, "base64")) {
    std::string_view before = media_type.substr(0, media_type.size() - 6);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    if (!before.empty() && before.back() == ';') {
      base64 = true;
      media_type = trim(before.substr(0, before.size() - 1));
    }
  }

  DataUrl result;
  if (media_type.empty()) {
    result.media_type = kDefaultMediaType;
  } else if (media_type.front() == ';') {
    result.media_type = "text/plain" + std::string(media_type);
  } else {
    result.media_type = media_type;
  }

  // Percent-decoding runs before base64, so "%3D" can serve as padding and "%2B" as '+'.
  std::vector<std::uint8_t> bytes = percent_decode(rest.substr(comma + 1));
  if (!base64) {
    result.bytes = std::move(bytes);
    return result;
  }
  result.bytes = TRY(base64_decode(bytes));
  return result;
}

}  // namespace vantrell::bridge
