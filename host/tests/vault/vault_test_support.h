#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/call_dispatch.h"
#include "lib/commands.h"
#include "vault/credential_backend.h"
#include "vault/vault_commands.h"

namespace vantrell::vault::test_support {

// What the interface receives, as one comparable text: the JSON value, or "rejected: " and the
// message.
inline std::string outcome(const Result<Json>& result) {
  return result ? result.value().dump() : "rejected: " + result.error().message;
}

// The three commands registered on a dispatcher, answering at once, called as the interface calls
// them: by name with a JSON object of arguments.
class Vault {
 public:
  explicit Vault(std::shared_ptr<CredentialBackend> backend) {
    const Executor at_once = [](Task task) { task(); };
    register_vault_commands(dispatcher_, std::move(backend), at_once, at_once);
  }

  std::string call(std::string_view command, const Json& args) {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch(command, args.dump(), [&](Result<Json> result) {
      EXPECT_FALSE(answer) << "answered twice";
      answer.emplace(std::move(result));
    });
    if (!answer) return "no answer";
    return outcome(*answer);
  }

  std::string store(std::string_view email, std::string_view token) {
    return call(commands::kStoreCredentials, {{"email", email}, {"token", token}});
  }
  std::string get(std::string_view email) {
    return call(commands::kGetCredentials, {{"email", email}});
  }
  std::string remove(std::string_view email) {
    return call(commands::kDeleteCredentials, {{"email", email}});
  }

 private:
  CallDispatcher dispatcher_;
};

inline std::string json_text(std::string_view text) { return Json(text).dump(); }

}  // namespace vantrell::vault::test_support
