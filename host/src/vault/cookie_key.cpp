#include "vault/cookie_key.h"

#include <openssl/rand.h>

#include <string>

#include "lib/identity.h"

namespace vantrell::vault {
namespace {

Status write_key(CredentialBackend& backend, const SecretBytes& key) {
  return backend.write(Credential{
      .type = kCredTypeGeneric,
      .target_name = std::string(kCookieKeyTarget),
      .user_name = "cookie key",
      .comment =
          "Key of the cookie jar of Vantrell Uploader (" + std::string(identity::kIdentifier) + ")",
      .target_alias = "",
      .persist = kCredPersistEnterprise,
      .blob = key,
  });
}

// "None yet" or a key of the wrong size (which no jar was written with) is no key. Anything else
// means the store is out of reach now: making a new key would orphan a jar that is still readable.
bool no_key_there(const Result<SecretBytes>& read) {
  return read ? read->size() != kCookieKeySize : read.error().code == kErrorNotFound;
}

}  // namespace

Result<SecretBytes> load_or_create_cookie_key(CredentialBackend& backend) {
  auto stored = backend.read(kCookieKeyTarget, kCredTypeGeneric);
  if (!no_key_there(stored)) {
    if (!stored) return stored.error();
    // A key left at the old place by an interrupted move is gone from the page's reach too.
    (void)backend.remove(kLegacyCookieKeyTarget, kCredTypeGeneric);
    return std::move(stored).value();
  }

  auto legacy = backend.read(kLegacyCookieKeyTarget, kCredTypeGeneric);
  if (!no_key_there(legacy)) {
    if (!legacy) return legacy.error();
    // Until the key is safe at its new place, the old one stays: it still reads the jar.
    if (write_key(backend, *legacy)) (void)backend.remove(kLegacyCookieKeyTarget, kCredTypeGeneric);
    return std::move(legacy).value();
  }

  SecretBytes fresh(kCookieKeySize);
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    return fail("cannot make a cookie key: no random bytes");
  }
  if (Status written = write_key(backend, fresh); !written) return written.error();
  return fresh;
}

}  // namespace vantrell::vault
