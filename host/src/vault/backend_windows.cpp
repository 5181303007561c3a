// The Windows Credential Manager (advapi32), the store the vault's rules come from.
// windows.h first: wincred.h needs its types.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <string>

#include "vault/credential_backend.h"

namespace vantrell::vault {
namespace {

// The interface's strings are UTF-8; the Credential Manager takes UTF-16.
std::wstring wide(std::string_view utf8) {
  // MultiByteToWideChar treats a source length of zero as an error, so an empty string is answered
  // before the call.
  if (utf8.empty()) return {};
  // The first call only measures, the second fills. Because the length is passed explicitly, no
  // terminating NUL is counted; the wstring supplies its own.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        length);
  return text;
}

Error last_error() {
  // GetLastError holds the code only until another system call replaces it, so callers use this
  // directly after the call that failed.
  const int code = static_cast<int>(::GetLastError());
  return fail(windows_error_text(code), code);
}

// Frees the record CredReadW hands out.
struct CredFreer {
  void operator()(PCREDENTIALW credential) const noexcept { ::CredFree(credential); }
};

class WindowsBackend final : public CredentialBackend {
 public:
  Status write(const Credential& credential) override {
    // The record below holds bare pointers into these four strings, so they must stay alive and
    // unchanged until CredWriteW returns.
    std::wstring target = wide(credential.target_name);
    std::wstring user = wide(credential.user_name);
    std::wstring comment = wide(credential.comment);
    std::wstring alias = wide(credential.target_alias);
    CREDENTIALW record{};
    record.Flags = 0;
    record.Type = credential.type;
    record.TargetName = target.data();
    record.Comment = comment.data();
    record.LastWritten = FILETIME{};
    record.CredentialBlobSize = static_cast<DWORD>(credential.blob.size());
    // The field's type is not const, but CredWriteW only reads the bytes.
    record.CredentialBlob = const_cast<LPBYTE>(credential.blob.data());
    record.Persist = credential.persist;
    record.AttributeCount = 0;
    record.Attributes = nullptr;
    record.TargetAlias = alias.data();
    record.UserName = user.data();
    if (!::CredWriteW(&record, 0)) return last_error();
    return Unit{};
  }

  Result<SecretBytes> read(std::string_view target_name, std::uint32_t type) override {
    const std::wstring target = wide(target_name);
    PCREDENTIALW raw = nullptr;
    if (!::CredReadW(target.c_str(), type, 0, &raw)) return last_error();
    // Ownership is taken before the copy, so CredFree still runs if allocating the copy throws.
    std::unique_ptr<CREDENTIALW, CredFreer> record(raw);
    const std::uint8_t* blob = record->CredentialBlob;
    // A credential without a blob has size 0 and gives an empty SecretBytes, which is a success
    // and not "not found".
    SecretBytes bytes(blob, blob + record->CredentialBlobSize);
    // CredFree does not promise to clear the system's copy.
    if (blob != nullptr) wipe_memory(record->CredentialBlob, record->CredentialBlobSize);
    return bytes;
  }

  Status remove(std::string_view target_name, std::uint32_t type) override {
    const std::wstring target = wide(target_name);
    if (!::CredDeleteW(target.c_str(), type, 0)) return last_error();
    return Unit{};
  }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_platform_backend() {
  return std::make_unique<WindowsBackend>();
}

}  // namespace vantrell::vault
