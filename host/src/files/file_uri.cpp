/*
 * Checks scheme and host, then the raw text, and only then decodes it, so an encoded "%3F" stays
 * part of a file name while a bare "?" refuses the URI.
 */
#include "files/file_uri.h"

#include <string>

#include "lib/hex.h"

namespace vantrell::files {
namespace {

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie within the text: for "%2", i + 2 is 2, not below the size of 2, so it
      // is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so "%00" is caught as well as a bare NUL.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!starts_with_ignoring_case(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  // Drops the nine letters of the host but keeps the slash: "localhost/a" leaves "/a".
  if (starts_with_ignoring_case(rest, "localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto decoded = percent_decoded(rest);
  if (!decoded) return std::nullopt;
  return std::filesystem::path(*decoded).lexically_normal();
}

}  // namespace vantrell::files
