#include "shell/gtk/scheme_handler.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "channel/call_channel.h"
#include "lib/text.h"
#include "platform/glib_owners.h"
#include "shell/gtk/body_input_stream.h"

namespace vantrell::gtk {
namespace {

using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

// A stream over a copy of `bytes`. The stream takes its own reference to the copy, which then
// lives exactly as long as the stream.
GObjectPtr<GInputStream> stream_of(std::string_view bytes) {
  GBytesPtr copy(g_bytes_new(bytes.data(), bytes.size()));
  return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(copy.get()));
}

// Translates an answer into WebKit's response; the body comes from `body`, `length` bytes long
// or -1 when not known in advance.
void respond(WebKitURISchemeRequest* request, const WebAnswer& answer, GInputStream* body,
             gint64 length) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, length));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  SoupMessageHeaders* headers = nullptr;
  for (const auto& [name, value] : answer.headers) {
    if (iequals(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
      continue;
    }
    if (headers == nullptr) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes the headers.
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respond_whole(WebKitURISchemeRequest* request, const WebAnswer& answer) {
  const std::string_view bytes(reinterpret_cast<const char*>(answer.body.data()),
                               answer.body.size());
  auto body = stream_of(bytes);
  respond(request, answer, body.get(), static_cast<gint64>(bytes.size()));
}

// A call's answer, as WebKit's response to the request that made the call. The request is kept
// alive until it is answered, which may be long after the handler returned.
class SchemeResponder final : public CallResponder {
 public:
  SchemeResponder(WebKitURISchemeRequest* request, WebAnswers answers)
      : request_(g_object_ref_owned(request)), answers_(std::move(answers)) {}

  void answer(Result<Json> result) override {
    respond_whole(request_.get(), answers_.value(result));
  }

  void stream(std::shared_ptr<BodyStream> body, BodyFinished finished) override {
    GObjectPtr<GInputStream> stream(body_input_stream_new(std::move(body), std::move(finished)));
    respond(request_.get(), answers_.stream(), stream.get(), -1);
  }

 private:
  RequestPtr request_;
  WebAnswers answers_;  // its own: an answer may come after the handler is gone
};

}  // namespace

Result<std::vector<std::uint8_t>> read_request_body(const BodyOpener& open_body) {
  const auto unreadable = [] { return fail("the request's body could not be read"); };
  std::uint64_t length = 0;
  {
    const GObjectPtr<GInputStream> counted = open_body();
    if (!counted) return std::vector<std::uint8_t>();
    std::array<std::uint8_t, 64 * 1024> scratch;
    for (;;) {
      const gssize got =
          g_input_stream_read(counted.get(), scratch.data(), scratch.size(), nullptr, nullptr);
      if (got < 0) return unreadable();
      if (got == 0) break;
      length += static_cast<std::uint64_t>(got);
    }
  }
  const GObjectPtr<GInputStream> body = open_body();
  if (!body) return unreadable();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  gsize got = 0;
  if (!bytes.empty() &&
      (!g_input_stream_read_all(body.get(), bytes.data(), bytes.size(), &got, nullptr, nullptr) ||
       got != bytes.size())) {
    return unreadable();
  }
  std::uint8_t more;
  if (g_input_stream_read(body.get(), &more, 1, nullptr, nullptr) != 0) return unreadable();
  return bytes;
}

void SchemeHandler::handle(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  switch (web_request_kind(method != nullptr ? method : "", path != nullptr ? path : "")) {
    case WebRequestKind::kCall:
      return handle_call(request, *call_command(path));
    case WebRequestKind::kPreflight:
      return respond_whole(request, answers_.preflight());
    case WebRequestKind::kAsset:
      return serve_asset(request);
  }
}

void SchemeHandler::serve_asset(WebKitURISchemeRequest* request) {
  auto asset = context_.assets->serve(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  respond_whole(request, answers_.asset(std::move(asset).value()));
}

void SchemeHandler::handle_call(WebKitURISchemeRequest* request, std::string_view command) {
  // The caller is known by the web view that asked and the page it shows; requests to a custom
  // scheme carry no Origin header.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);

  IncomingCall call;
  call.command = std::string(command);
  call.rid = call_rid(uri == nullptr ? "" : uri);
  call.body_window = call_body_window(uri == nullptr ? "" : uri);
  auto body = read_request_body([request] {
    return GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
  });
  auto responder = std::make_shared<SchemeResponder>(request, answers_);
  if (!body) return responder->answer(body.error());
  call.body = std::move(body).value();
  call.window_label = view != nullptr && view == main_view_ ? context_.window.label : "";
  call.page_origin = origin_of(page_uri == nullptr ? "" : page_uri);
  services_.channel().handle(std::move(call), std::move(responder));
}

}  // namespace vantrell::gtk
