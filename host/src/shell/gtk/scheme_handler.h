#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "channel/host_services.h"
#include "channel/web_answer.h"
#include "lib/app_context.h"
#include "lib/identity.h"
#include "lib/result.h"
#include "platform/glib_owners.h"

namespace vantrell::gtk {

// Gives a fresh stream over a request's body from its start each time it is called, or null for a
// request without one (webkit_uri_scheme_request_get_http_body does both).
using BodyOpener = std::function<GObjectPtr<GInputStream>()>;

// The whole body of a request from the page, in a buffer sized once. WebKit sends no
// Content-Length with a request to a custom scheme and its body stream cannot seek, so one stream
// is counted and a second read into a buffer of exactly that size: a buffer grown as it filled
// held up to three copies of a large body at its last growth, beside WebKit's own. Fails when the
// body cannot be read, or a second reading does not give as many bytes as the first.
Result<std::vector<std::uint8_t>> read_request_body(const BodyOpener& open_body);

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
