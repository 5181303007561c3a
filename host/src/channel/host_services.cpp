#include "channel/host_services.h"

#include "lib/identity.h"
#include "platform/folders.h"
#include "vault/cookie_key.h"
#include "vault/vault_commands.h"

namespace vantrell {

// The vault hands over the key as plain bytes; the jar takes it as a key of its size.
static_assert(vault::kCookieKeySize == bridge::CookieKey::kSize);

Result<std::unique_ptr<HostServices>> HostServices::create(const ServiceRegistry& registry,
                                                           const AppContext& context, Poster post) {
  std::unique_ptr<HostServices> services(new HostServices());
  // A service set up halfway is ended by the destructor, in the same order as a whole one.
  if (auto ready = services->setup(registry, context, std::move(post)); !ready) {
    return ready.error();
  }
  return services;
}

Status HostServices::setup(const ServiceRegistry& registry, const AppContext& context,
                           Poster post) {
  const auto folders = TRY(platform::app_data_folders());
  const std::string identifier(identity::kIdentifier);

  if (registry.vault_commands || registry.http_bridge) {
    credentials_ = vault::make_platform_backend();
    vault_worker_ = TRY(SerialWorker::start());
  }
  if (registry.vault_commands) {
    vault::register_vault_commands(
        dispatcher_, credentials_,
        [worker = vault_worker_.get()](vault::Task task) { worker->post(std::move(task)); }, post);
  }
  if (registry.key_value_stores) {
    stores_ = std::make_unique<store::StoreService>(folders.roaming / identifier);
    stores_->register_calls(dispatcher_, post);
  }
  if (registry.http_bridge) {
    const auto jar = folders.local / identifier / ".cookies";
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
  files_worker_ = TRY(SerialWorker::start());
  file_lookup_worker_ = TRY(SerialWorker::start());
  const auto on = [](SerialWorker& worker) {
    return [&worker](std::function<void()> task) { worker.post(std::move(task)); };
  };
  handed_file_calls_ = std::make_unique<HandedFileCalls>(handed_files_, on(*file_lookup_worker_),
                                                         on(*files_worker_), post);
  handed_file_calls_->register_calls(dispatcher_);
  // Kept beside the cookie jar: on this computer only, never roaming with the user's profile.
  unsent_calls_ = std::make_unique<UnsentCalls>(folders.local / identifier, handed_files_,
                                                TRY(SerialWorker::start()), post);
  unsent_calls_->register_calls(dispatcher_);
  channel_ = std::make_unique<CallChannel>(context.grant, dispatcher_);
  return Unit{};
}

void HostServices::files_picked(std::vector<std::filesystem::path> paths) {
  if (handed_file_calls_) handed_file_calls_->picked(std::move(paths));
}

HostServices::~HostServices() {
  // No call comes in any more.
  channel_.reset();
  // The uploads not sent yet are on disk before the program goes.
  unsent_calls_.reset();
  // The workers are joined before what their tasks use: the file workers' tasks use the handed
  // files and their calls; the vault worker's, the credential store and the bridge (the cookie
  // key).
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
