#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Small text helpers for the protocol texts the host reads: header names, methods, schemes, media
// types. They fold ASCII letters only, whatever the process's locale (GTK sets the user's), as
// HTTP and URLs compare their names.
namespace vantrell {

// ASCII whitespace as URLs and media types count it.
inline constexpr std::string_view kAsciiSpace = " \t\n\f\r";
// Spaces and tabs: the optional whitespace around an HTTP header's value, say.
inline constexpr std::string_view kBlanks = " \t";

inline bool is_ascii_space(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

inline std::string_view trim_start(std::string_view text, std::string_view chars = kAsciiSpace) {
  const auto first = text.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

inline std::string_view trim_end(std::string_view text, std::string_view chars = kAsciiSpace) {
  const auto last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

inline std::string_view trim(std::string_view text, std::string_view chars = kAsciiSpace) {
  return trim_end(trim_start(text, chars), chars);
}

// Whether a list of headers (anything with a `name`) holds one of this name, in any case.
template <typename Headers>
bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(std::begin(headers), std::end(headers),
                     [&](const auto& header) { return iequals(header.name, name); });
}

}  // namespace vantrell
