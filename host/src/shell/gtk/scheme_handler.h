#pragma once

#include <webkit2/webkit2.h>

#include "channel/host_services.h"
#include "lib/app_context.h"

namespace vantrell::gtk {

// Answers every request the web view makes under the host's own origin: GET serves the asset
// table; a POST to a call path is a call from the interface, which this file only translates
// between WebKit's request and response and the call channel.
class SchemeHandler {
 public:
  SchemeHandler(const AppContext& context, HostServices& services)
      : context_(context), services_(services) {}

  void set_main_view(WebKitWebView* view) { main_view_ = view; }
  void handle(WebKitURISchemeRequest* request);

 private:
  void serve_asset(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request, std::string_view command);

  const AppContext& context_;
  HostServices& services_;
  WebKitWebView* main_view_ = nullptr;
};

}  // namespace vantrell::gtk
