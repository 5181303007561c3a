#include "shell/gtk/scheme_handler.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/commands.h"
#include "lib/identity.h"
#include "shell/gtk/body_input_stream.h"

namespace vantrell::gtk {
namespace {

constexpr std::string_view kCallPrefix = "/ipc/";
constexpr const char* kNoBodyHeader = "X-Vantrell-No-Body";

// Keeps a scheme request alive until it is answered, which may be after the handler returned.
struct RequestRef {
  explicit RequestRef(WebKitURISchemeRequest* request)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
  ~RequestRef() { g_object_unref(request); }
  WebKitURISchemeRequest* request;
};

GInputStream* stream_of(std::string_view bytes) {
  return g_memory_input_stream_new_from_bytes(g_bytes_new(bytes.data(), bytes.size()));
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             const std::string& content_type, GInputStream* body, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (identity::kDevServer) {
    // The development server's page calls across origins.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string origin(identity::kDevServerUrl);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, POST");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void respond_bytes(WebKitURISchemeRequest* request, int status, const char* reason,
                   const std::string& content_type, std::string_view bytes) {
  respond(request, status, reason, content_type, stream_of(bytes),
          static_cast<gint64>(bytes.size()));
}

void respond_result(WebKitURISchemeRequest* request, const Result<Json>& result) {
  if (result) {
    respond_bytes(request, 200, "OK", "application/json", result.value().dump());
  } else {
    // Host failures reach the interface as plain text.
    respond_bytes(request, 400, "Bad Request", "text/plain; charset=utf-8",
                  result.error().message);
  }
}

std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> bytes;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return bytes;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) bytes.reserve(static_cast<std::size_t>(length));
  }
  constexpr gsize kPiece = 1 << 20;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kPiece);
    gsize got = 0;
    const gboolean ok = g_input_stream_read_all(body, bytes.data() + used, kPiece, &got, nullptr,
                                                nullptr);
    bytes.resize(used + got);
    if (!ok || got < kPiece) break;
  }
  g_object_unref(body);
  return bytes;
}

std::optional<std::uint64_t> rid_from_uri(const char* uri) {
  const std::string_view text = uri == nullptr ? "" : uri;
  const auto query = text.find("?rid=");
  if (query == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(query + 5);
  std::uint64_t rid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), rid);
  if (error != std::errc() || (end != digits.data() + digits.size() && *end != '&')) {
    return std::nullopt;
  }
  return rid;
}

}  // namespace

void SchemeHandler::handle(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (method != nullptr && std::strcmp(method, "POST") == 0 && path.starts_with(kCallPrefix)) {
    return handle_call(request, std::string(path.substr(kCallPrefix.size())));
  }
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    return respond_bytes(request, 204, "No Content", "text/plain", "");
  }
  serve_asset(request);
}

void SchemeHandler::serve_asset(WebKitURISchemeRequest* request) {
  auto asset = context_.assets->serve(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED,
                                        asset.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto& bytes = asset->bytes;
  respond_bytes(request, 200, "OK", asset->content_type,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string SchemeHandler::caller_label(WebKitURISchemeRequest* request) const {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return view != nullptr && view == main_view_ ? context_.window.label : std::string();
}

void SchemeHandler::handle_call(WebKitURISchemeRequest* request, const std::string& command) {
  // The caller is known by the web view that asked and the page it shows; requests to a custom
  // scheme carry no Origin header.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  const std::string page_origin = origin_of(page_uri == nullptr ? "" : page_uri);
  if (auto admitted = context_.grant.admit(caller_label(request), page_origin, command);
      !admitted) {
    return respond_result(request, admitted.error());
  }

  BridgeCalls* bridge = services_.bridge_calls();
  const bool raw_bridge_call = command == commands::kHttpSend || command == commands::kHttpBody;
  if (raw_bridge_call && bridge == nullptr) return respond_result(request, fail("no HTTP bridge"));

  if (command == commands::kHttpSend) {
    const auto rid = rid_from_uri(webkit_uri_scheme_request_get_uri(request));
    if (!rid) return respond_result(request, fail("invalid args `rid`: missing"));
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const bool bodiless =
        headers != nullptr && soup_message_headers_get_one(headers, kNoBodyHeader) != nullptr;
    std::optional<std::vector<std::uint8_t>> body;
    if (!bodiless) body = read_request_body(request);
    auto pending = std::make_shared<RequestRef>(request);
    return bridge->send(*rid, std::move(body), [pending](Result<Json> head) {
      respond_result(pending->request, head);
    });
  }

  if (command == commands::kHttpBody) {
    const auto rid = rid_from_uri(webkit_uri_scheme_request_get_uri(request));
    if (!rid) return respond_result(request, fail("invalid args `rid`: missing"));
    auto body = bridge->body(*rid);
    if (!body) return respond_result(request, body.error());
    GInputStream* stream = body_input_stream_new(
        body.value(), [weak = bridge->weak(), rid = *rid](std::optional<std::string> error) {
          if (auto alive = weak.lock()) (*alive)->body_finished(rid, std::move(error));
        });
    return respond(request, 200, "OK", "application/octet-stream", stream, -1);
  }

  const std::vector<std::uint8_t> args = read_request_body(request);
  auto pending = std::make_shared<RequestRef>(request);
  services_.dispatcher().dispatch(
      command, std::string_view(reinterpret_cast<const char*>(args.data()), args.size()),
      [pending](Result<Json> result) { respond_result(pending->request, result); });
}

}  // namespace vantrell::gtk
