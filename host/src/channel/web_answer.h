#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/asset_table.h"
#include "lib/call_dispatch.h"

// How the host's own origin answers its web view, the same in every shell: each shell asks what a
// request is, gets its answer as a value, and only translates that into its web view's response.
namespace vantrell {

// What a request to the host's own origin is: a POST to a call path is a call, OPTIONS is the web
// view's check before a call from another origin, anything else asks for an asset.
enum class WebRequestKind { kCall, kPreflight, kAsset };
WebRequestKind web_request_kind(std::string_view method, std::string_view path);

// The header beside a refusal's text that names its kind, when it has one
// (ui/platform/failureKinds.json lists them); the page decides by it and never by the text.
inline constexpr std::string_view kFailureKindHeader = "Vantrell-Failure-Kind";

// A response's status, headers (Content-Type first) and body. A streamed answer's body comes from
// its stream instead, of a length not known in advance.
struct WebAnswer {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  bool operator==(const WebAnswer&) const = default;
};

class WebAnswers {
 public:
  // `cross_origin`: the one origin whose pages may call the host from outside its own origin (the
  // development server's, in a development build), or empty for none.
  explicit WebAnswers(std::string cross_origin) : cross_origin_(std::move(cross_origin)) {}

  // A call's JSON value, or its refusal as plain text: host failures reach the page as text, with
  // their kind in kFailureKindHeader.
  WebAnswer value(const Result<Json>& result) const;
  // The head of a call's answer whose body is streamed.
  WebAnswer stream() const;
  WebAnswer asset(ServedAsset asset) const;
  WebAnswer preflight() const;

 private:
  WebAnswer make(int status, std::string reason, std::string content_type,
                 std::vector<std::uint8_t> body) const;

  std::string cross_origin_;
};

}  // namespace vantrell
