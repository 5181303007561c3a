#pragma once

// The cookie jar the crash-safety test writes: enough cookies that a save takes a while, with the
// version in the first and in the last cookie, so that a jar cut short or mixed from two saves
// cannot pass for a whole version. The key is the tests' own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/cookie_jar.h"

namespace vantrell::bridge::testing {

inline CookieKey big_jar_key() {
  std::array<std::uint8_t, CookieKey::kSize> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 3);
  return CookieKey(bytes);
}

inline std::string cookie_line(const std::string& name, const std::string& value) {
  return "localhost\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
}

inline std::vector<std::string> big_jar(std::uint64_t version) {
  std::vector<std::string> lines = {cookie_line("a-version", std::to_string(version))};
  for (int i = 0; i < 4000; ++i) {
    lines.push_back(cookie_line("c" + std::to_string(i), std::string(200, 'a' + i % 26)));
  }
  lines.push_back(cookie_line("z-version", std::to_string(version)));
  return lines;
}

}  // namespace vantrell::bridge::testing
