#include "channel/host_services.h"

#include "lib/identity.h"
#include "platform/folders.h"
#include "vault/cookie_key.h"
#include "vault/vault_commands.h"

namespace vantrell {

Status HostServices::setup(const AppContext& context, Poster post) {
  auto folders = platform::app_data_folders();
  if (!folders) return folders.error();
  const std::string identifier(identity::kIdentifier);

  if (vault_registered_ || http_bridge_registered_) credentials_ = vault::make_platform_backend();
  if (vault_registered_) {
    auto worker = vault::VaultWorker::start();
    if (!worker) return worker.error();
    vault_worker_ = std::move(worker).value();
    vault::register_vault_commands(dispatcher_, credentials_, vault_worker_->executor(), post);
  }
  if (stores_registered_) {
    stores_ = std::make_unique<store::StoreService>(folders->roaming / identifier);
    stores_->register_calls(dispatcher_, post);
  }
  if (http_bridge_registered_) {
    const auto jar = folders->local / identifier / ".cookies";
    // The jar is encrypted under a key kept in the credential store; without one it stays in
    // memory for this run.
    std::optional<bridge::CookieKey> cookie_key;
    if (auto key = vault::load_or_create_cookie_key(*credentials_)) cookie_key = std::move(*key);
    auto bridge = bridge::HttpBridge::create({
        .allow_list = context.allow_list,
        .origin = std::string(identity::kAppOrigin),
        .cookie_jar_path = jar.string(),
        .user_agent = "VantrellHttpBridge/" + std::string(identity::kVersion),
        .cookie_key = std::move(cookie_key),
    });
    if (!bridge) return bridge.error();
    bridge_ = std::move(bridge).value();
    bridge_calls_ = std::make_unique<BridgeCalls>(*bridge_, std::move(post));
    bridge_calls_->register_calls(dispatcher_);
  }
  return Unit{};
}

void HostServices::shutdown() {
  vault_worker_.reset();
  if (stores_) stores_->write_all();
  bridge_calls_.reset();
  if (bridge_) bridge_->flush_cookies();
  bridge_.reset();
}

}  // namespace vantrell
