#pragma once

// The checks of the Windows test programs, which run under Wine. GoogleTest is not packaged for
// MinGW, so each program is a plain main() over a table of cases: every case reports itself, and
// the last line is the count.

#include <cstdio>
#include <string>

namespace windows_check {

inline int failed_checks = 0;

inline void check(bool ok, const std::string& what, int line) {
  if (ok) return;
  ++failed_checks;
  std::printf("  line %d: %s\n", line, what.c_str());
}

inline std::string describe(const std::string& text) { return text; }
inline std::string describe(const char* text) { return text; }

// Runs each case with `args`, prints its outcome and the closing count; the exit status.
template <typename Case, typename... Args>
int run_cases(const Case& cases, Args&... args) {
  int passed = 0, failed = 0;
  for (const auto& c : cases) {
    const int before = failed_checks;
    c.run(args...);
    const bool ok = failed_checks == before;
    std::printf("%s %s\n", ok ? "ok    " : "FAILED", c.name);
    ok ? ++passed : ++failed;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace windows_check

#define CHECK(condition) ::windows_check::check((condition), #condition, __LINE__)
#define CHECK_EQ(actual, expected)                                                        \
  do {                                                                                    \
    const auto& actual_value = (actual);                                                  \
    const auto& expected_value = (expected);                                              \
    ::windows_check::check(actual_value == expected_value,                                \
                           std::string(#actual) + "\n    is: " + describe(actual_value) + \
                               "\n    expected: " + describe(expected_value),             \
                           __LINE__);                                                     \
  } while (false)
