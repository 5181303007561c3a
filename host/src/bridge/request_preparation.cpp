/*
 * Decides whether a request may go out and in what form. prepare_request() branches on the scheme:
 * a data: URL is decoded at once into a LocalResponse, while an http or https URL is parsed, held
 * against the allow-list and joined with a normalised method and a rewritten header list in a
 * NetworkRequest. The first check that fails ends the work with its error. Bodies are not read
 * here; just their presence matters, for the header rules and for refusing a request that carries
 * both kinds.
 */
#include "bridge/request_preparation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "bridge/data_url.h"
#include "lib/identity.h"
#include "lib/text.h"

namespace vantrell::bridge {
namespace {

// The scheme as RFC 3986 writes it (a letter, then letters, digits, '+', '-', '.'), lower-cased.
std::optional<std::string> scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  // Past this test the URL has at least one character before the colon, so url[0] exists.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // The cast matters: a negative char passed to isalpha is undefined behaviour.
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // Folded so that "HTTPS:" meets the lower-case comparisons in prepare_request().
  return lower(url.substr(0, colon));
}

// tchar of RFC 9110: what a method or a header name may be made of.
bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  // The empty text needs its own test, since all_of is true for an empty range. Spaces, colons and
  // line breaks are outside the set, so a name cannot run into its value or the next line.
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool has_control_character(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Unsigned, so bytes from 0x80 up, as in UTF-8 text, pass instead of comparing as negative. CR
    // and LF are below 0x20 and refused, which keeps a value on its own header line.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

// The headers a browser does not let a page set; the bridge keeps the same rule.
bool is_forbidden_header(std::string_view name) {
  // Entries must be lower-case, because the name is folded before the search. The array's size is
  // written out and has to grow with the list.
  static constexpr std::array<std::string_view, 19> kForbidden = {"accept-charset",
                                                                  "accept-encoding",
                                                                  "access-control-request-headers",
                                                                  "access-control-request-method",
                                                                  "connection",
                                                                  "content-length",
                                                                  "cookie",
                                                                  "date",
                                                                  "dnt",
                                                                  "expect",
                                                                  "host",
                                                                  "origin",
                                                                  "referer",
                                                                  "set-cookie",
                                                                  "te",
                                                                  "trailer",
                                                                  "transfer-encoding",
                                                                  "upgrade",
                                                                  "via"};
  std::string folded = lower(name);
  if (folded.starts_with("proxy-") || folded.starts_with("sec-")) return true;
  return std::find(kForbidden.begin(), kForbidden.end(), folded) != kForbidden.end();
}

// fetch() upper-cases these methods whatever case they come in; others go as written.
std::string normalize_method(std::string_view method) {
  // "post" becomes "POST", but "patch" is not listed and stays "patch". The header rules compare
  // against upper-case POST and PUT and rely on this.
  static constexpr std::array<std::string_view, 6> kCommon = {"DELETE",  "GET",  "HEAD",
                                                              "OPTIONS", "POST", "PUT"};
  for (std::string_view common : kCommon) {
    if (iequals(method, common)) return std::string(common);
  }
  return std::string(method);
}

// Checks the caller's headers, drops the forbidden ones and then adds the bridge's own. Names and
// values are checked before the drop, so a malformed forbidden header still fails the request,
// while a well-formed one disappears without an error.
Result<std::vector<Header>> apply_header_rules(const Request& request, const std::string& method,
                                               const Config& config) {
  std::vector<Header> headers;
  // Room for the four headers that may be added below: Content-Length, Accept-Encoding, User-Agent
  // and Origin.
  headers.reserve(request.headers.size() + 4);
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return fail("invalid HTTP header name: " + header.name);
    if (has_control_character(header.value)) {
      return fail("invalid HTTP header value for " + header.name +
                  ": control characters are not allowed");
    }
    if (is_forbidden_header(header.name)) continue;
    headers.push_back({header.name, std::string(trim(header.value, kBlanks))});
  }

  // States the zero length for a POST or PUT without a body. A present but empty body does not
  // come here. The caller's own Content-Length was dropped above, so there is no second one.
  if (!request.body && !request.body_parts && (method == "POST" || method == "PUT")) {
    headers.push_back({"Content-Length", "0"});
  }
  // Byte ranges of a compressed form would not match offsets in the plain content, so compression
  // is declined.
  if (has_header(headers, "range")) headers.push_back({"Accept-Encoding", "identity"});
  if (!has_header(headers, "user-agent")) {
    headers.push_back(
        {"User-Agent", config.user_agent.empty() ? default_user_agent() : config.user_agent});
  }
  // The caller's Origin was dropped above, so the list holds exactly this one.
  headers.push_back(
      {"Origin", config.origin.empty() ? std::string(identity::kAppOrigin) : config.origin});
  return headers;
}

// Builds the head that a successful exchange would give, so the data looks like an ordinary
// response. `data` is taken by value and emptied by the moves, which spares a copy of the bytes.
LocalResponse answer_locally(const std::string& url, DataUrl data) {
  LocalResponse response;
  response.head.status = 200;
  response.head.status_text = "OK";
  response.head.url = url;
  response.head.headers.push_back({"Content-Type", std::move(data.media_type)});
  response.body = std::move(data.bytes);
  return response;
}

}  // namespace

std::string default_user_agent() { return "VantrellHttpBridge/" + std::string(identity::kVersion); }

Result<PreparedRequest> prepare_request(const Request& request, const Config& config) {
  std::optional<std::string> scheme = scheme_of(request.url);
  if (!scheme) {
    auto parsed = parse_url(request.url);  // for curl's own words on what is wrong
    return fail("invalid url " + request.url + ": " +
                (parsed ? std::string("no scheme") : parsed.error().message));
  }
  // Returns before the allow-list, method and header checks, as no connection is made for a data:
  // URL.
  if (*scheme == "data") {
    return PreparedRequest(answer_locally(request.url, TRY(decode_data_url(request.url))));
  }
  if (*scheme != "http" && *scheme != "https") {
    return fail("scheme " + *scheme + " not supported");
  }
  auto parsed = parse_url(request.url);
  if (!parsed) return fail("invalid url " + request.url + ": " + parsed.error().message);

  // The parsed URL that is checked here is the same object moved into the NetworkRequest below, so
  // it is not parsed again in between.
  if (!config.allow_list.admits(request.url, parsed->get())) {
    return fail("url not allowed on the configured scope: " + request.url);
  }

  if (!is_token(request.method)) return fail("invalid HTTP method: " + request.method);
  // Presence counts, not size: two empty bodies are refused too.
  if (request.body && request.body_parts) {
    return fail("a request has a body or body parts, not both");
  }
  std::string method = normalize_method(request.method);
  auto headers = TRY(apply_header_rules(request, method, config));
  // `method` is moved only now, after the header rules have read it.
  return PreparedRequest(
      NetworkRequest{std::move(method), std::move(parsed.value()), std::move(headers)});
}

}  // namespace vantrell::bridge
