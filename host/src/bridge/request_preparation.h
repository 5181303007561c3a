#pragma once

#include <string>
#include <variant>
#include <vector>

#include "bridge/http_bridge.h"
#include "lib/allow_list.h"
#include "lib/result.h"

namespace vantrell::bridge {

// A request bound for the network, as it will be sent. The body stays with the caller's Request so
// that preparing never copies it.
struct NetworkRequest {
  std::string method;  // the common methods upper-cased, others as given
  CurlUrl url;         // the parse the allow-list judged; curl connects to exactly this
  std::vector<Header> headers;
};

// A request answered without the network (a data: URL).
struct LocalResponse {
  ResponseHead head;
  std::vector<std::uint8_t> body;
};

using PreparedRequest = std::variant<NetworkRequest, LocalResponse>;

// The checks and additions every bridge request goes through, in this order: the scheme (http and
// https go to the network, data: is answered locally, anything else is refused), the allow-list,
// the header rules (a page may not set the headers a browser keeps for itself; a control character
// in a value refuses the request) and the added headers (Content-Length, Accept-Encoding,
// User-Agent, Origin). The cookie jar and the body are the transport's part.
Result<PreparedRequest> prepare_request(const Request& request, const Config& config);

// The User-Agent sent when neither the request nor the configuration gives one.
std::string default_user_agent();

}  // namespace vantrell::bridge
