#include "channel/host_services.h"

#include "lib/identity.h"
#include "platform/folders.h"

namespace vantrell {

Status HostServices::setup(const AppContext& context, Poster post) {
  if (http_bridge_registered_) {
    auto folders = platform::app_data_folders();
    if (!folders) return folders.error();
    const auto jar = folders->local / std::string(identity::kIdentifier) / ".cookies";
    auto bridge = bridge::HttpBridge::create({
        .allow_list = context.allow_list,
        .origin = std::string(identity::kAppOrigin),
        .cookie_jar_path = jar.string(),
        .user_agent = "VantrellHttpBridge/" + std::string(identity::kVersion),
    });
    if (!bridge) return bridge.error();
    bridge_ = std::move(bridge).value();
    bridge_calls_ = std::make_unique<BridgeCalls>(*bridge_, std::move(post));
    bridge_calls_->register_calls(dispatcher_);
  }
  return Unit{};
}

void HostServices::shutdown() {
  bridge_calls_.reset();
  if (bridge_) bridge_->flush_cookies();
  bridge_.reset();
}

}  // namespace vantrell
