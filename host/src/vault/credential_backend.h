#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "vault/secret_bytes.h"

namespace vantrell::vault {

// Every backend speaks the Windows Credential Manager's language: credentials named by target
// name and type, failures reported as its error codes. The commands' error mapping is then one
// table for all platforms.
inline constexpr std::uint32_t kCredTypeGeneric = 1;        // CRED_TYPE_GENERIC
inline constexpr std::uint32_t kCredPersistEnterprise = 3;  // CRED_PERSIST_ENTERPRISE

inline constexpr int kErrorInvalidParameter = 87;      // ERROR_INVALID_PARAMETER
inline constexpr int kErrorGenFailure = 31;            // ERROR_GEN_FAILURE
inline constexpr int kErrorInvalidFlags = 1004;        // ERROR_INVALID_FLAGS
inline constexpr int kErrorNotFound = 1168;            // ERROR_NOT_FOUND
inline constexpr int kErrorNoSuchLogonSession = 1312;  // ERROR_NO_SUCH_LOGON_SESSION
inline constexpr int kErrorBadUsername = 2202;         // ERROR_BAD_USERNAME

// The text that stands for a Windows error code in messages.
inline std::string windows_error_text(int code) {
  switch (code) {
    case kErrorInvalidParameter:
      return "Windows ERROR_INVALID_PARAMETER";
    case kErrorInvalidFlags:
      return "Windows ERROR_INVALID_FLAGS";
    case kErrorNotFound:
      return "Windows ERROR_NOT_FOUND";
    case kErrorNoSuchLogonSession:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case kErrorBadUsername:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

// One credential as written. Strings are UTF-8; a backend converts them as its platform needs.
struct Credential {
  std::uint32_t type = kCredTypeGeneric;
  std::string target_name;
  std::string user_name;
  std::string comment;
  std::string target_alias;
  std::uint32_t persist = kCredPersistEnterprise;
  std::span<const std::uint8_t> blob;
};

// A credential store with the Credential Manager's shape. Target names are matched without regard
// to case, as the Credential Manager matches them. A failure holds the Windows error code in
// Error::code and the code's text in Error::message; a backend on another system reports the
// nearest code and puts its own system's error text in the message.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;

  // Writes the credential, replacing any with the same target name and type.
  virtual Status write(const Credential& credential) = 0;
  // The blob of the credential with this target name and type; kErrorNotFound when there is none.
  virtual Result<SecretBytes> read(std::string_view target_name, std::uint32_t type) = 0;
  // Removes the credential with this target name and type; kErrorNotFound when there is none.
  virtual Status remove(std::string_view target_name, std::uint32_t type) = 0;
};

// The platform's own credential store: the Credential Manager on Windows, the Secret Service on
// Linux. Connections are made per call, so a store that becomes available later is found then.
std::unique_ptr<CredentialBackend> make_platform_backend();

}  // namespace vantrell::vault
