#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace vantrell {

struct CurlUrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
// Owns a URL as libcurl's URL API parsed it; the bridge hands this same object to curl, so the host
// the allow-list judged is the host curl connects to.
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// Parses an absolute URL with libcurl's rules (the error is curl's own text).
Result<CurlUrl> parse_url(std::string_view url);

// Which URLs the HTTP bridge may reach. Three entries, nothing else:
//   1. http to the host name localhost, any port, any path;
//   2. https to the service's domain itself;
//   3. https to any sub-domain of it.
// Hosts are compared without regard to case. A URL carrying user-info, a host that is an IP
// literal, has a trailing dot, an empty label or a character outside letters, digits, '-' and
// '_', or an authority with a percent sign or a backslash is refused whatever it names: those are
// the shapes that make one parser see a different host than another.
class AllowList {
 public:
  // Admits nothing; a usable list comes from for_service().
  AllowList() = default;

  // base_url is the service origin, e.g. "https://vantrell.co".
  static Result<AllowList> for_service(std::string_view base_url);

  bool admits(std::string_view url) const;
  // For a URL already parsed by parse_url() or resolved by curl's URL API: `written` is the text
  // that was parsed (absolute or relative), `parsed` the result that curl will connect to.
  bool admits(std::string_view written, const CURLU* parsed) const;

  // The lower-case domain that entries 2 and 3 name; empty for a list that admits nothing.
  const std::string& service_domain() const { return domain_; }

 private:
  explicit AllowList(std::string domain) : domain_(std::move(domain)) {}
  bool admits_parsed(const CURLU* url) const;

  std::string domain_;
};

}  // namespace vantrell
