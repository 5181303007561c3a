#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vantrell::bridge {

// The AES-256 key the jar is encrypted with. It lives in the credential store; this copy is wiped
// when its owner dies.
class CookieKey {
 public:
  static constexpr std::size_t kSize = 32;

  explicit CookieKey(std::span<const std::uint8_t, kSize> bytes);
  CookieKey(const CookieKey& other) : CookieKey(other.bytes()) {}
  CookieKey& operator=(const CookieKey& other);
  ~CookieKey();

  std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// The cookie jar's file. The cookies are Netscape cookie lines (the form libcurl reads and lists),
// kept encrypted with AES-256-GCM under a key from the credential store, so the session cookie is
// no easier to take from the disk than the token in the vault. Everything that touches the file
// lives here.
//
// File layout: the magic "VCJAR\x01\r\n", a 12-byte nonce, the ciphertext of the lines (one per
// line, after a "# Netscape HTTP Cookie File" comment), and the 16-byte tag. The magic is also the
// authenticated data, so a file of another version cannot be read as this one.
class CookieJarFile {
 public:
  // Binds to `path` and creates its folder when missing, readable by the owner only. A folder that
  // cannot be made shows up later as a failed save; reading then finds no cookies.
  static CookieJarFile at(std::string path, CookieKey key);

  // The cookie lines of the file. A missing or unreadable file, one larger than 16 MiB, or one
  // that does not decrypt with the key (another key, damage, another format) gives no cookies; a
  // line that is not a cookie line is left out.
  std::vector<std::string> load() const;

  // Replaces the file with these lines, encrypted under a fresh nonce, atomically: a temporary
  // file (owner-only) in the same folder is written and synced, renamed over the jar, and the
  // folder synced. Lines load() would leave out are not written, and a jar whose file would be
  // too large for load() is refused, leaving the old file.
  Status save(const std::vector<std::string>& lines) const;

  const std::string& path() const { return path_; }

  // Seven tab-separated fields: domain (optionally "#HttpOnly_"-prefixed), TRUE/FALSE for
  // sub-domains, a path starting with '/', TRUE/FALSE for secure, an expiry in seconds, a name and
  // a value.
  static bool is_cookie_line(std::string_view line);

 private:
  CookieJarFile(std::string path, CookieKey key) : path_(std::move(path)), key_(std::move(key)) {}

  std::string path_;
  CookieKey key_;
};

}  // namespace vantrell::bridge
