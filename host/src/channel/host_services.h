#pragma once

#include <filesystem>
#include <memory>

#include "bridge/http_bridge.h"
#include "channel/bridge_calls.h"
#include "channel/call_channel.h"
#include "channel/handed_file_calls.h"
#include "channel/unsent_calls.h"
#include "files/handed_files.h"
#include "lib/app_context.h"
#include "lib/call_dispatch.h"
#include "lib/serial_worker.h"
#include "store/store_service.h"
#include "vault/credential_backend.h"

namespace vantrell {

// Which native services the program offers: registered at start, before the context is built.
struct ServiceRegistry {
  bool http_bridge = false;
  bool key_value_stores = false;
  bool vault_commands = false;
};

// The native services the interface can call, set up when the program runs, once the window's
// thread can receive their results. Ending them is their destructor's work, in the one order that
// is safe: nothing is called after the window's thread, no worker's task outlives what it uses,
// and every open key-value store and the cookie jar are written once more on the way out.
class HostServices {
 public:
  // Sets up every registered service (the bridge loads its cookie jar) and registers its calls.
  static Result<std::unique_ptr<HostServices>> create(const ServiceRegistry& registry,
                                                      const AppContext& context, Poster post);
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  // Where the shell hands every call from the interface.
  const CallChannel& channel() const { return *channel_; }
  // Where the shell hands the paths of what the user drops on the window.
  files::HandedFiles& handed_files() { return handed_files_; }
  // The files the user chose in the open-file dialog; they are looked at away from the window.
  void files_picked(std::vector<std::filesystem::path> paths);

 private:
  HostServices() = default;
  Status setup(const ServiceRegistry& registry, const AppContext& context, Poster post);

  CallDispatcher dispatcher_;
  std::shared_ptr<vault::CredentialBackend> credentials_;
  // Every credential-store call, one after another, away from the window.
  std::unique_ptr<SerialWorker> vault_worker_;
  std::unique_ptr<store::StoreService> stores_;
  std::unique_ptr<bridge::HttpBridge> bridge_;
  std::unique_ptr<BridgeCalls> bridge_calls_;
  files::HandedFiles handed_files_;
  std::unique_ptr<HandedFileCalls> handed_file_calls_;
  // Listing and reading handed files, and looking them up (listings, picks, types).
  std::unique_ptr<SerialWorker> files_worker_;
  std::unique_ptr<SerialWorker> file_lookup_worker_;
  std::unique_ptr<UnsentCalls> unsent_calls_;
  std::unique_ptr<CallChannel> channel_;
};

}  // namespace vantrell
