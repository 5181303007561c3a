#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vantrell::bridge {

// The cookie jar's file: one Netscape cookie line per cookie (the form libcurl reads and lists).
// Everything that touches the file lives here, so that a change of its format (for instance
// encrypting the values) stays in this class.
class CookieJarFile {
 public:
  // Binds to `path` and creates its folder when missing, readable by the owner only. A folder that
  // cannot be made shows up later as a failed save; reading then finds no cookies.
  static CookieJarFile at(std::string path);

  // The cookie lines of the file. A missing or unreadable file, or one holding any line that is
  // not a cookie line (comments and blank lines aside), gives no cookies.
  std::vector<std::string> load() const;

  // Replaces the file with these lines, atomically: a temporary file (owner-only) in the same
  // folder is written and synced, renamed over the jar, and the folder synced.
  Status save(const std::vector<std::string>& lines) const;

  const std::string& path() const { return path_; }

  // Seven tab-separated fields: domain (optionally "#HttpOnly_"-prefixed), TRUE/FALSE for
  // sub-domains, a path starting with '/', TRUE/FALSE for secure, an expiry in seconds, a name and
  // a value.
  static bool is_cookie_line(std::string_view line);

 private:
  explicit CookieJarFile(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

}  // namespace vantrell::bridge
