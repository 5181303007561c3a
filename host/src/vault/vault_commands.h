#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/call_dispatch.h"
#include "lib/result.h"
#include "vault/credential_backend.h"
#include "vault/secret_bytes.h"

// The interface's credential vault: three commands that keep one session token per e-mail address
// in the platform's credential store, under the Credential Manager's rules on every platform.
namespace vantrell::vault {

// The Credential Manager's limits, in bytes of UTF-8 (of UTF-16 for the blob).
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxTargetAliasBytes = 256;
inline constexpr std::size_t kMaxBlobBytes = 2560;

// The credential of one e-mail address, without its blob.
struct VaultEntry {
  std::string target_name;
  std::string user_name;
  std::string comment;
  std::string target_alias;
};

// Names the entry of an e-mail address (taken exactly as given) and checks it against the limits.
Result<VaultEntry> form_entry(std::string_view email);

// UTF-16 code units of a UTF-8 text; a character outside the Basic Multilingual Plane counts two.
std::size_t utf16_length(std::string_view utf8);
// The text as UTF-16 little-endian code units, no terminating NUL. Bytes that are not UTF-8
// become U+FFFD, one each (the interface's JSON never holds any).
SecretBytes encode_utf16le(std::string_view utf8);
// The UTF-8 text of UTF-16 little-endian bytes; nothing for an odd byte count or an unpaired
// surrogate.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes);

// The commands, run against a backend. Each resolves with the JSON the interface receives or
// fails with the message it is rejected with.
Result<Json> store_credentials(CredentialBackend& backend, std::string_view email,
                               std::string_view token);
Result<Json> get_credentials(CredentialBackend& backend, std::string_view email);
Result<Json> delete_credentials(CredentialBackend& backend, std::string_view email);

// Runs a task somewhere: on a worker thread, on the window's thread, or at once in tests.
using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

// Registers the three commands (named in lib/commands.h). Their arguments are checked on the
// dispatching thread; the backend is then called through `run` (away from the window, so a slow or
// prompting store never freezes it) and the answer is handed back through `reply_on` (the window's
// thread).
void register_vault_commands(CallDispatcher& dispatcher, std::shared_ptr<CredentialBackend> backend,
                             Executor run, Executor reply_on);

}  // namespace vantrell::vault
