// A bridge request built from the fuzzer's bytes: method, URL, headers and a body of each kind.
// Preparing never crashes, and a request that goes to the network obeys the rules whatever the
// page asked: an allowed URL, a token for a method, no header a browser keeps for itself except
// the ones the bridge adds, no control character in any value, exactly one Origin, and a
// Content-Length of 0 on a bodiless POST or PUT only.
#include "bridge/request_preparation.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_support.h"
#include "lib/identity.h"

namespace {

using namespace vantrell::bridge;
using vantrell::fuzz::require;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Mostly names the rules care about, so the fuzzer does not have to find them byte by byte.
std::string header_name(FuzzedDataProvider& in) {
  static constexpr const char* kNames[] = {"Content-Type",
                                           "content-length",
                                           "Cookie",
                                           "Origin",
                                           "Range",
                                           "User-Agent",
                                           "Host",
                                           "Sec-Fetch-Mode",
                                           "Proxy-Authorization",
                                           "Authorization",
                                           "Accept-Encoding",
                                           "Expect",
                                           "Transfer-Encoding",
                                           "X-Trace"};
  if (in.ConsumeBool())
    return kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
  return in.ConsumeRandomLengthString(40);
}

const Config& config() {
  static const Config config = [] {
    Config made;
    made.allow_list = vantrell::AllowList::for_service("https://vantrell.co").value();
    return made;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Request request;
  request.method = in.ConsumeRandomLengthString(16);
  const int headers = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < headers; ++i) {
    std::string name = header_name(in);
    request.headers.push_back({std::move(name), in.ConsumeRandomLengthString(64)});
  }
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:
      request.body = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
      break;
    case 2:
      request.body_parts.emplace();
      request.body_parts->push_back(BytesPart{in.ConsumeBytes<std::uint8_t>(16)});
      request.body_parts->push_back(
          vantrell::platform::ChosenFile{"/nonexistent/part", 10, {}, {}});
      break;
    default:
      request.body.emplace();
      request.body_parts.emplace();
      break;
  }
  request.url = in.ConsumeRemainingBytesAsString();

  const auto prepared = prepare_request(request, config());
  if (!prepared) {
    require(!prepared.error().message.empty());
    return 0;
  }
  if (const auto* local = std::get_if<LocalResponse>(&prepared.value())) {
    require(lower(request.url.substr(0, 5)) == "data:");
    require(local->head.status == 200 && local->head.headers.size() == 1);
    return 0;
  }
  const auto& network = std::get<NetworkRequest>(prepared.value());
  require(config().allow_list.admits(request.url));
  require(!(request.body && request.body_parts));
  require(!network.method.empty());
  std::size_t origins = 0;
  std::size_t lengths = 0;
  for (const Header& header : network.headers) {
    const std::string name = lower(header.name);
    require(std::none_of(header.value.begin(), header.value.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\t') || u == 0x7F;
    }));
    if (name == "origin") {
      ++origins;
      require(header.value == std::string(vantrell::identity::kAppOrigin));
    }
    const bool added = name == "origin" || name == "content-length" || name == "accept-encoding";
    require(added || !(name == "cookie" || name == "host" || name == "expect" ||
                       name == "transfer-encoding" || name.starts_with("sec-") ||
                       name.starts_with("proxy-")));
    if (name == "content-length") {
      ++lengths;
      require(header.value == "0");
    }
    if (name == "accept-encoding") require(header.value == "identity");
  }
  require(origins == 1);
  // Only a bodiless POST or PUT says its length; curl gives every other body's.
  const bool bodiless_upload =
      !request.body && !request.body_parts && (network.method == "POST" || network.method == "PUT");
  require(lengths == (bodiless_upload ? 1u : 0u));
  return 0;
}
