#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vault/credential_backend.h"

namespace vantrell::vault {

// A credential store in memory, for tests. It matches target names without regard to case (ASCII
// letters, which is all the tests need) and can be told to fail with any error code or to hold any
// blob, so that every outcome of the commands can be reached.
class MemoryBackend final : public CredentialBackend {
 public:
  // What a write left behind, blob included.
  struct Stored {
    std::uint32_t type = 0;
    std::string target_name;
    std::string user_name;
    std::string comment;
    std::string target_alias;
    std::uint32_t persist = 0;
    SecretBytes blob;
  };

  Status write(const Credential& credential) override;
  Result<SecretBytes> read(std::string_view target_name, std::uint32_t type) override;
  Status remove(std::string_view target_name, std::uint32_t type) override;

  enum class Operation { kAll, kWrite, kRead, kRemove };

  // Every later call (of one operation, or all) fails with this code and text (the code's text
  // when none is given), until succeed() is called.
  void fail_with(int code, std::optional<std::string> text = std::nullopt,
                 Operation only = Operation::kAll);
  void succeed();

  // Puts a credential in place as another program might have written it, without any check.
  void put(std::string_view target_name, std::uint32_t type, std::span<const std::uint8_t> blob);
  std::optional<Stored> find(std::string_view target_name, std::uint32_t type) const;
  std::size_t size() const;
  // How many times write, read or remove has been called.
  int calls() const;

 private:
  using Key = std::pair<std::string, std::uint32_t>;
  static Key key(std::string_view target_name, std::uint32_t type);
  std::optional<Error> begin_call_locked(Operation operation);

  mutable std::mutex mutex_;
  std::map<Key, Stored> credentials_;
  std::optional<Error> failure_;
  Operation failing_ = Operation::kAll;
  int calls_ = 0;
};

}  // namespace vantrell::vault
