#pragma once

#include <filesystem>
#include <memory>

#include "bridge/http_bridge.h"
#include "channel/bridge_calls.h"
#include "channel/call_channel.h"
#include "channel/handed_file_calls.h"
#include "files/handed_files.h"
#include "lib/app_context.h"
#include "lib/call_dispatch.h"
#include "lib/serial_worker.h"
#include "store/store_service.h"
#include "vault/credential_backend.h"

namespace vantrell {

// The native services the interface can call. Services are registered before the context is
// built and set up when the program runs, once the window's thread can receive their results.
class HostServices {
 public:
  void register_http_bridge() { http_bridge_registered_ = true; }
  void register_key_value_stores() { stores_registered_ = true; }
  void register_vault_commands() { vault_registered_ = true; }

  // Sets up every registered service (the bridge loads its cookie jar) and registers its calls.
  Status setup(const AppContext& context, Poster post);
  // The way out: every open key-value store is written once more, the cookie jar too.
  void shutdown();

  // Where the shell hands every call from the interface; set up by setup().
  const CallChannel& channel() const { return *channel_; }
  // Where the shell hands the paths of what the user drops on the window.
  files::HandedFiles& handed_files() { return handed_files_; }
  // The files the user chose in the open-file dialog; they are looked at away from the window.
  void files_picked(std::vector<std::filesystem::path> paths);

 private:
  bool http_bridge_registered_ = false;
  bool stores_registered_ = false;
  bool vault_registered_ = false;
  CallDispatcher dispatcher_;
  std::shared_ptr<vault::CredentialBackend> credentials_;
  // Every credential-store call, one after another, away from the window.
  std::unique_ptr<SerialWorker> vault_worker_;
  std::unique_ptr<store::StoreService> stores_;
  std::unique_ptr<bridge::HttpBridge> bridge_;
  std::unique_ptr<BridgeCalls> bridge_calls_;
  files::HandedFiles handed_files_;
  std::unique_ptr<HandedFileCalls> handed_file_calls_;
  // Listing, looking up and reading handed files; declared after what their tasks use, so they
  // are joined first.
  std::unique_ptr<SerialWorker> files_worker_;
  std::unique_ptr<SerialWorker> file_lookup_worker_;
  std::unique_ptr<CallChannel> channel_;
};

}  // namespace vantrell
