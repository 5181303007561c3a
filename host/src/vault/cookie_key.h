#pragma once

#include <string_view>

#include "lib/result.h"
#include "vault/credential_backend.h"
#include "vault/secret_bytes.h"

namespace vantrell::vault {

// The cookie jar's key is a credential of its own beside the session tokens, under a target name
// that no vault command can form: theirs always end in "." followed by the identifier, this one
// does not, whatever the case. So the page can neither read nor replace nor delete it.
inline constexpr std::string_view kCookieKeyTarget = "co.vantrell.uploader/cookie-jar-key";
// Where earlier versions kept the key: the name get_credentials("cookie-key") forms. A key found
// there is moved once, so the jar it encrypted stays readable.
inline constexpr std::string_view kLegacyCookieKeyTarget = "cookie-key.co.vantrell.uploader";

inline constexpr std::size_t kCookieKeySize = 32;

// Reads the cookie jar's key (kCookieKeySize bytes) from the credential store, or makes one and
// stores it the first time. Fails when the store cannot be reached or refuses the new key: the
// jar then lives in memory only, since a key that is not kept could not read the file again.
// Blocks on the credential store: call it away from the window's thread.
Result<SecretBytes> load_or_create_cookie_key(CredentialBackend& backend);

}  // namespace vantrell::vault
