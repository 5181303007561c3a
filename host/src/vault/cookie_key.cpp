#include "vault/cookie_key.h"

#include <openssl/rand.h>

#include <array>
#include <span>
#include <string>

#include "lib/identity.h"

namespace vantrell::vault {

Result<bridge::CookieKey> load_or_create_cookie_key(CredentialBackend& backend) {
  constexpr std::size_t kSize = bridge::CookieKey::kSize;
  auto stored = backend.read(kCookieKeyTarget, kCredTypeGeneric);
  if (stored && stored->size() == kSize) {
    return bridge::CookieKey(std::span<const std::uint8_t, kSize>(stored->data(), kSize));
  }
  // Anything but "none yet" (or a key of the wrong size, which no jar was written with) means
  // the store is out of reach now; making a new key would orphan a jar that is still readable.
  if (!stored && stored.error().code != kErrorNotFound) return stored.error();

  SecretBytes fresh(kSize);
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    return fail("cannot make a cookie key: no random bytes");
  }
  Status written = backend.write(Credential{
      .type = kCredTypeGeneric,
      .target_name = std::string(kCookieKeyTarget),
      .user_name = "cookie key",
      .comment =
          "Key of the cookie jar of Vantrell Uploader (" + std::string(identity::kIdentifier) + ")",
      .target_alias = "",
      .persist = kCredPersistEnterprise,
      .blob = fresh,
  });
  if (!written) return written.error();
  return bridge::CookieKey(std::span<const std::uint8_t, kSize>(fresh.data(), kSize));
}

}  // namespace vantrell::vault
