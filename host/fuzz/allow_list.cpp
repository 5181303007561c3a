// The bridge's URL allow-list, judged on any text. What it admits is checked against a reading
// of its own: the URL names the host curl will connect to, in plain sight (no user-info, and the
// written authority is that host and maybe a port), and that host is one of the three entries.
// curl's own rewriting of an admitted URL is admitted again.
#include "lib/allow_list.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

using vantrell::fuzz::require;

struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};

std::string part(const CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(const_cast<CURLU*>(url), which, &text, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, CurlFree> owned(text);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host as a reader that knows nothing of curl finds it: after "scheme:" and any slashes or
// backslashes, up to the path, query or fragment, without a trailing ":port".
std::string written_host(std::string_view url) {
  std::size_t at = url.find(':') + 1;
  while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
  std::string_view authority = url.substr(at);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  require(authority.find('@') == std::string_view::npos);
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    require(std::all_of(port.begin(), port.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }));
    authority = authority.substr(0, colon);
  }
  return lower(authority);
}

const vantrell::AllowList& service_list() {
  static const vantrell::AllowList list =
      vantrell::AllowList::for_service("https://vantrell.co").value();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  // The base URL is a build setting, but the same rules must hold for any text there.
  if (const auto other = vantrell::AllowList::for_service(url); other.ok()) {
    const std::string& domain = other->service_domain();
    require(!domain.empty() && domain == lower(domain));
  }

  const vantrell::AllowList& list = service_list();
  auto parsed = vantrell::parse_url(url);
  if (!parsed) {
    require(!list.admits(url));
    return 0;
  }
  const bool admitted = list.admits(url, parsed->get());
  require(admitted == list.admits(url));
  if (!admitted) return 0;

  const std::string scheme = lower(part(parsed->get(), CURLUPART_SCHEME));
  const std::string host = lower(part(parsed->get(), CURLUPART_HOST));
  require(part(parsed->get(), CURLUPART_USER).empty());
  require(written_host(url) == host);
  if (scheme == "http") {
    require(host == "localhost");
  } else {
    require(scheme == "https");
    require(host == "vantrell.co" || host.ends_with(".vantrell.co"));
  }
  const std::string rewritten = part(parsed->get(), CURLUPART_URL);
  require(list.admits(rewritten));
  return 0;
}
