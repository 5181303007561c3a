#pragma once

#include <string_view>

#include "bridge/cookie_jar.h"
#include "lib/result.h"
#include "vault/credential_backend.h"

namespace vantrell::vault {

// The cookie jar's key is a credential of its own beside the session tokens.
inline constexpr std::string_view kCookieKeyTarget = "cookie-key.co.vantrell.uploader";

// Reads the cookie jar's key from the credential store, or makes one (32 random bytes) and
// stores it the first time. Fails when the store cannot be reached or refuses the new key: the
// jar then lives in memory only, since a key that is not kept could not read the file again.
Result<bridge::CookieKey> load_or_create_cookie_key(CredentialBackend& backend);

}  // namespace vantrell::vault
