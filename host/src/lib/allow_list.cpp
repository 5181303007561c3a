#include "lib/allow_list.h"

#include <algorithm>
#include <cctype>

#include "lib/text.h"

namespace vantrell {
namespace {

// A string that curl allocated.
struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

CurlText get_part(const CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // curl_url_get only reads the handle; libcurl before 8.0 just does not say so in its signature.
  if (curl_url_get(const_cast<CURLU*>(url), part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool all_hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// A DNS name in plain ASCII: labels of letters, digits, '-' and '_', none empty (so no trailing
// dot), and not an IPv4 address in any of the forms curl or a browser would accept (the last
// label of a real name is never numeric). IPv6 literals fail the character test ('[', ':').
bool is_plain_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view last_label;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (unsigned char c : label) {
      if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    last_label = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (all_digits(last_label)) return false;
  bool hex_prefix = last_label.size() > 1 && last_label[0] == '0' &&
                    (last_label[1] == 'x' || last_label[1] == 'X');
  if (hex_prefix && all_hex_digits(last_label.substr(2))) return false;
  return true;
}

// The authority as written ("scheme:" and one or more slashes, or a leading "//", then up to the
// path, query or fragment), for what curl's parse no longer shows: curl decodes percent-escapes in
// the host and takes a backslash as an ordinary user-info character.
std::string_view written_authority(std::string_view url) {
  std::size_t at = 0;
  std::size_t colon = url.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                    std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 1; has_scheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (has_scheme) {
    at = colon + 1;
  } else if (!url.starts_with("//")) {
    return {};
  }
  std::size_t slashes = url.find_first_not_of('/', at);
  if (slashes == std::string_view::npos || slashes == at) return url.substr(at);
  std::string_view rest = url.substr(slashes);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

Result<CurlUrl> parse_url(std::string_view url) {
  CurlUrl handle(curl_url());
  if (!handle) return fail("out of memory");
  // curl_url_set needs a terminated string, and a NUL inside would cut the URL short.
  if (url.find('\0') != std::string_view::npos)
    return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  std::string text(url);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return handle;
}

Result<AllowList> AllowList::for_service(std::string_view base_url) {
  auto parsed = parse_url(base_url);
  if (!parsed) {
    return fail("service base URL " + std::string(base_url) +
                " is invalid: " + parsed.error().message);
  }
  CurlText host = get_part(parsed->get(), CURLUPART_HOST);
  if (!host || !is_plain_host_name(host.get())) {
    return fail("service base URL " + std::string(base_url) + " must name a host by its domain");
  }
  return AllowList(lower(host.get()));
}

bool AllowList::admits(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && admits(url, parsed->get());
}

bool AllowList::admits(std::string_view written, const CURLU* parsed) const {
  if (written_authority(written).find_first_of("%\\") != std::string_view::npos) return false;
  return admits_parsed(parsed);
}

bool AllowList::admits_parsed(const CURLU* url) const {
  if (url == nullptr || domain_.empty()) return false;
  // Credentials in a URL only ever serve to disguise its host.
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (get_part(url, part)) return false;
  }
  CurlText scheme_text = get_part(url, CURLUPART_SCHEME);
  CurlText host_text = get_part(url, CURLUPART_HOST);
  if (!scheme_text || !host_text) return false;
  std::string scheme = lower(scheme_text.get());
  std::string_view raw_host = host_text.get();
  if (!is_plain_host_name(raw_host)) return false;
  std::string host = lower(raw_host);

  if (scheme == "http") return host == "localhost";
  if (scheme != "https") return false;
  if (host == domain_) return true;
  return host.size() > domain_.size() + 1 && host.ends_with(domain_) &&
         host[host.size() - domain_.size() - 1] == '.';
}

}  // namespace vantrell
