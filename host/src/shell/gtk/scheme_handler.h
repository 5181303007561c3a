#pragma once

#include <webkit2/webkit2.h>

#include "channel/host_services.h"
#include "channel/web_answer.h"
#include "lib/app_context.h"
#include "lib/identity.h"

namespace vantrell::gtk {

// Answers every request the web view makes under the host's own origin: GET serves the asset
// table; a POST to a call path is a call from the interface. What each request is and how it is
// answered is decided in channel/ (web_answer.h, the call channel); this file only translates
// between those and WebKit's requests and responses.
class SchemeHandler {
 public:
  SchemeHandler(const AppContext& context, HostServices& services)
      : context_(context),
        services_(services),
        // The development server's page calls across origins.
        answers_(identity::kDevServer ? std::string(identity::kDevServerUrl) : std::string()) {}

  void set_main_view(WebKitWebView* view) { main_view_ = view; }
  void handle(WebKitURISchemeRequest* request);

 private:
  void serve_asset(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request, std::string_view command);

  const AppContext& context_;
  HostServices& services_;
  const WebAnswers answers_;
  WebKitWebView* main_view_ = nullptr;
};

}  // namespace vantrell::gtk
