#pragma once

#include <webkit2/webkit2.h>

#include "channel/host_services.h"
#include "lib/app_context.h"

namespace vantrell::gtk {

// Answers every request the web view makes under the host's own origin: GET serves the asset
// table, POST to /ipc/<command> is a call from the interface.
class SchemeHandler {
 public:
  SchemeHandler(const AppContext& context, HostServices& services)
      : context_(context), services_(services) {}

  void set_main_view(WebKitWebView* view) { main_view_ = view; }
  void handle(WebKitURISchemeRequest* request);

 private:
  void serve_asset(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request, const std::string& command);
  std::string caller_label(WebKitURISchemeRequest* request) const;

  const AppContext& context_;
  HostServices& services_;
  WebKitWebView* main_view_ = nullptr;
};

}  // namespace vantrell::gtk
