/*
 * Stores, reads and deletes a session token under a name formed from an e-mail address. Tokens go
 * from UTF-8 to UTF-16 little-endian on the way into the backend and back on the way out, and
 * backend error codes are turned into the messages the interface receives. The size check and the
 * encoder share one UTF-8 decoder, so they agree on the length even for malformed text. The
 * registered handlers share one backend: they check arguments first, then pass the work to one
 * executor and the answer to another.
 */
#include "vault/vault_commands.h"

#include <utility>

#include "lib/commands.h"
#include "lib/identity.h"

namespace vantrell::vault {
namespace {

constexpr std::string_view kComment = "Session token of Vantrell Uploader (co.vantrell.uploader)";
constexpr std::string_view kTokenAttribute = "password encoded as UTF-16";
constexpr char32_t kReplacement = 0xFFFD;

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

// The first broken limit decides the message, and a length equal to its limit passes. A user name
// of 513 bytes is accepted, one of 514 is refused before the target name is looked at.
Status check_limits(const VaultEntry& entry) {
  if (entry.user_name.size() > kMaxUserNameBytes) return fail(too_long("user", kMaxUserNameBytes));
  if (entry.target_name.empty()) return fail("Attribute 'target' is empty");
  if (entry.target_name.size() > kMaxTargetNameBytes) {
    return fail(too_long("target", kMaxTargetNameBytes));
  }
  if (entry.target_alias.size() > kMaxTargetAliasBytes) {
    return fail(too_long("target alias", kMaxTargetAliasBytes));
  }
  if (entry.comment.size() > kMaxCommentBytes) return fail(too_long("comment", kMaxCommentBytes));
  return Unit{};
}

Error token_too_long() { return fail(too_long(kTokenAttribute, kMaxBlobBytes)); }
Error not_utf16() { return fail("Data is not UTF-8 encoded"); }

// The message of a refusal other than "not found".
Error storage_failure(const Error& system) {
  // Only code 1312 gets the "Couldn't access" wording; code 31, for example, becomes "Platform
  // secure storage failure: Windows error code 31" when the message is windows_error_text's. The
  // code is passed on beside the text.
  const std::string prefix = system.code == kErrorNoSuchLogonSession
                                 ? "Couldn't access platform secure storage: "
                                 : "Platform secure storage failure: ";
  return fail(prefix + system.message, system.code);
}

// Reads one code point, advancing `at`; a byte that does not start a well-formed sequence is
// taken alone as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // Plain char may be signed. Without the cast a byte such as 0xC3 would be negative and pass the
  // ASCII test below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs a sequence of this length; anything lower is an overlong form
  // and is refused after decoding.
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // The lead byte gives its low bits, and each following byte adds six. For C3 A9 the value
    // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  // The text ends inside the sequence. Only the lead is consumed, so a trailing E2 82 gives two
  // replacements, one for each byte.
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Skipping just the lead keeps a good character that follows: C3 41 becomes U+FFFD and then
    // "A".
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the end of Unicode, and
  // surrogates (ED A0 80 decodes to 0xD800). Encoding can therefore never meet a lone surrogate.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return value;
}

// Expects a valid code point and does not check it; decode_utf16le has already joined or refused
// surrogates. 0xE9 takes the two-byte branch: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A string argument, or a refusal that names the argument and the command.
Result<std::string> string_arg(const Json& args, std::string_view name, std::string_view command) {
  auto value = required_arg(args, name, Json::value_t::string);
  // The error from required_arg is replaced, so a refusal has the same wording whatever the cause.
  if (!value) {
    return fail("invalid args `" + std::string(name) + "` for command `" + std::string(command) +
                "`: expected a string");
  }
  return value->get<std::string>();
}

}  // namespace

Result<VaultEntry> form_entry(std::string_view email) {
  VaultEntry entry;
  entry.user_name = std::string(email);
  // The "." and identifier at the end keep page-made names apart from kCookieKeyTarget. Changing
  // this form would also leave tokens already stored under the old names unfound.
  entry.target_name = entry.user_name + "." + std::string(identity::kIdentifier);
  entry.comment = std::string(kComment);
  TRY(check_limits(entry));
  return entry;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  // The loop has no step of its own because next_code_point moves `at` by at least one byte, which
  // also guarantees that it ends.
  for (std::size_t at = 0; at < utf8.size();) units += next_code_point(utf8, at) > 0xFFFF ? 2 : 1;
  return units;
}

SecretBytes encode_utf16le(std::string_view utf8) {
  SecretBytes bytes;
  // This is the exact final size, so the appends below never reallocate and the token is not
  // copied between blocks.
  bytes.reserve(2 * utf16_length(utf8));
  const auto put = [&](char32_t unit) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = next_code_point(utf8, at);
    if (c > 0xFFFF) {
      // Splits the 20 bits left after the subtraction into two halves. U+1F600 leaves 0xF600,
      // giving the units D83D and DE00, stored as the bytes 3D D8 00 DE.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return bytes;
}

std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string text;
  // Enough for text whose units take at most two UTF-8 bytes; units from 0x800 up take three, so
  // the string may still grow.
  text.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char32_t {
    return bytes[2 * i] | (bytes[2 * i + 1] << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    // A low surrogate is legal only after a high one, and that case consumes it below. Meeting one
    // here means it has no partner.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == units) return std::nullopt;
      const char32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Reverses the split in encode_utf16le: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of `i` then skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    append_utf8(text, c);
  }
  return text;
}

Result<Json> store_credentials(CredentialBackend& backend, std::string_view email,
                               std::string_view token) {
  auto entry = form_entry(email);
  if (!entry) return entry.error();
  // Measured before encoding, so an oversized token is never copied. The limit of 2560 bytes
  // allows 1280 ASCII characters, or 640 that need a surrogate pair.
  if (2 * utf16_length(token) > kMaxBlobBytes) return token_too_long();

  // The allocator wipes the encoded token when `blob` is released, on every way out.
  const SecretBytes blob = encode_utf16le(token);
  if (Status checked = check_limits(*entry); !checked) return checked.error();
  if (blob.size() > kMaxBlobBytes) return token_too_long();

  // The Credential only views the blob through a span, so `blob` has to outlive this call.
  Status written = backend.write(Credential{
      .type = kCredTypeGeneric,
      .target_name = entry->target_name,
      .user_name = entry->user_name,
      .comment = entry->comment,
      .target_alias = entry->target_alias,
      .persist = kCredPersistEnterprise,
      .blob = blob,
  });
  if (!written) {
    if (written.error().code == kErrorNotFound) {
      return fail("No matching entry found in secure storage", kErrorNotFound);
    }
    return storage_failure(written.error());
  }
  return Json(nullptr);
}

Result<Json> get_credentials(CredentialBackend& backend, std::string_view email) {
  const auto entry = TRY(form_entry(email));
  auto blob = backend.read(entry.target_name, kCredTypeGeneric);
  if (!blob) {
    // No token is an ordinary answer, null. A stored empty token comes back as an empty string
    // instead, so the two stay distinct.
    if (blob.error().code == kErrorNotFound) return Json(nullptr);
    return storage_failure(blob.error());
  }
  auto token = decode_utf16le(*blob);
  if (!token) return not_utf16();
  return Json(std::move(*token));
}

Result<Json> delete_credentials(CredentialBackend& backend, std::string_view email) {
  const auto entry = TRY(form_entry(email));
  Status removed = backend.remove(entry.target_name, kCredTypeGeneric);
  // Deleting what is not there counts as success, so the command can be repeated.
  if (!removed && removed.error().code != kErrorNotFound) return storage_failure(removed.error());
  return Json(nullptr);
}

void register_vault_commands(CallDispatcher& dispatcher, std::shared_ptr<CredentialBackend> backend,
                             Executor run, Executor reply_on) {
  // Runs one command away from the dispatching thread and answers on reply_on.
  auto perform = [backend, run, reply_on](std::function<Result<Json>(CredentialBackend&)> command,
                                          Reply reply) {
    // The task holds its own shared_ptr to the backend and its own copy of reply_on, since it may
    // run after the handler has returned.
    run([backend, reply_on, command = std::move(command), reply = std::move(reply)] {
      Result<Json> result = command(*backend);
      reply_on([reply, result = std::move(result)] { reply(result); });
    });
  };

  dispatcher.add(commands::kStoreCredentials, [perform](const Json& args, Reply reply) {
    // A bad argument is answered at once on the dispatching thread and nothing is queued. With
    // both arguments bad, the refusal names the e-mail.
    auto email = string_arg(args, "email", commands::kStoreCredentials);
    if (!email) return reply(email.error());
    auto token = string_arg(args, "token", commands::kStoreCredentials);
    if (!token) return reply(token.error());
    // The strings move into the command because `args` is only a reference and need not last until
    // the task runs.
    perform([email = std::move(*email), token = std::move(*token)](
                CredentialBackend& backend) { return store_credentials(backend, email, token); },
            std::move(reply));
  });
  dispatcher.add(commands::kGetCredentials, [perform](const Json& args, Reply reply) {
    auto email = string_arg(args, "email", commands::kGetCredentials);
    if (!email) return reply(email.error());
    perform([email = std::move(*email)](
                CredentialBackend& backend) { return get_credentials(backend, email); },
            std::move(reply));
  });
  dispatcher.add(commands::kDeleteCredentials, [perform](const Json& args, Reply reply) {
    auto email = string_arg(args, "email", commands::kDeleteCredentials);
    if (!email) return reply(email.error());
    perform([email = std::move(*email)](
                CredentialBackend& backend) { return delete_credentials(backend, email); },
            std::move(reply));
  });
}

}  // namespace vantrell::vault
