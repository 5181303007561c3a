#pragma once

#include <chrono>
#include <memory>

#include "vault/credential_backend.h"

namespace vantrell::vault {

// How long one call may wait for the Secret Service before it fails.
inline constexpr std::chrono::milliseconds kSecretServiceTimeLimit{5000};

// Credentials as Secret Service items (libsecret), in the default collection. Each item carries
// the target name, its upper-case form for lookups, the type and the user name as attributes; its
// secret is the blob's exact bytes. A service that is missing, a locked collection that the user
// does not unlock, or no answer within `time_limit` fail with kErrorNoSuchLogonSession and the
// Secret Service's own error text. A call that runs out of time goes on by itself in the
// background; its result is dropped.
std::unique_ptr<CredentialBackend> make_secret_service_backend(
    std::chrono::milliseconds time_limit = kSecretServiceTimeLimit);

}  // namespace vantrell::vault
