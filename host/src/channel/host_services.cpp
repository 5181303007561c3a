#include "channel/host_services.h"

#include "lib/identity.h"
#include "platform/folders.h"
#include "vault/cookie_key.h"
#include "vault/vault_commands.h"

namespace vantrell {

// The vault hands over the key as plain bytes; the jar takes it as a key of its size.
static_assert(vault::kCookieKeySize == bridge::CookieKey::kSize);

Status HostServices::setup(const AppContext& context, Poster post) {
  auto folders = platform::app_data_folders();
  if (!folders) return folders.error();
  const std::string identifier(identity::kIdentifier);

  if (vault_registered_ || http_bridge_registered_) {
    credentials_ = vault::make_platform_backend();
    auto worker = SerialWorker::start();
    if (!worker) return worker.error();
    vault_worker_ = std::move(worker).value();
  }
  if (vault_registered_) {
    vault::register_vault_commands(
        dispatcher_, credentials_,
        [worker = vault_worker_.get()](vault::Task task) { worker->post(std::move(task)); }, post);
  }
  if (stores_registered_) {
    stores_ = std::make_unique<store::StoreService>(folders->roaming / identifier);
    stores_->register_calls(dispatcher_, post);
  }
  if (http_bridge_registered_) {
    const auto jar = folders->local / identifier / ".cookies";
    auto bridge = bridge::HttpBridge::create({
        .allow_list = context.allow_list,
        .origin = std::string(identity::kAppOrigin),
        .cookie_jar_path = jar.string(),
        .user_agent = "VantrellHttpBridge/" + std::string(identity::kVersion),
        .cookie_key = std::nullopt,  // it comes later, from the vault's thread
        .cookie_key_pending = true,
    });
    if (!bridge) return bridge.error();
    bridge_ = std::move(bridge).value();
    // A part of an upload body that names a file the user handed over goes out from disk.
    bridge_calls_ = std::make_unique<BridgeCalls>(
        *bridge_, post,
        [&files = handed_files_](const Json& reference) { return files.resolve(reference); });
    bridge_calls_->register_calls(dispatcher_);
    // The jar is encrypted under a key kept in the credential store, which may be locked, slow or
    // prompting: the key is read on the vault's thread so that the window opens at once, and only
    // the bridge's requests wait for it. Without a key the jar stays in memory for this run. The
    // worker is joined before the bridge goes, so the bridge outlives this task.
    vault_worker_->post([credentials = credentials_, bridge = bridge_.get()] {
      auto key = vault::load_or_create_cookie_key(*credentials);
      if (!key) return bridge->open_cookie_jar(std::nullopt);
      bridge->open_cookie_jar(bridge::CookieKey(
          std::span<const std::uint8_t, bridge::CookieKey::kSize>(key->data(), key->size())));
    });
  }
  // Dropped files are always taken: the drop zones depend on them.
  auto files_worker = SerialWorker::start();
  if (!files_worker) return files_worker.error();
  files_worker_ = std::move(files_worker).value();
  auto lookup_worker = SerialWorker::start();
  if (!lookup_worker) return lookup_worker.error();
  file_lookup_worker_ = std::move(lookup_worker).value();
  const auto on = [](SerialWorker& worker) {
    return [&worker](std::function<void()> task) { worker.post(std::move(task)); };
  };
  handed_file_calls_ = std::make_unique<HandedFileCalls>(handed_files_, on(*file_lookup_worker_),
                                                         on(*files_worker_), post);
  handed_file_calls_->register_calls(dispatcher_);
  channel_ = std::make_unique<CallChannel>(context.grant, dispatcher_);
  return Unit{};
}

void HostServices::files_picked(std::vector<std::filesystem::path> paths) {
  if (handed_file_calls_) handed_file_calls_->picked(std::move(paths));
}

void HostServices::shutdown() {
  channel_.reset();
  file_lookup_worker_.reset();
  files_worker_.reset();
  handed_file_calls_.reset();
  vault_worker_.reset();
  if (stores_) stores_->write_all();
  bridge_calls_.reset();
  if (bridge_) bridge_->flush_cookies();
  bridge_.reset();
}

}  // namespace vantrell
