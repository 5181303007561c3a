/*
 * Turns a call's outcome, the start of a stream, an asset or a preflight into a plain response
 * value; sending it is left to the caller. web_request_kind sorts the request, and the WebAnswers
 * methods each pick a status and body and end in make, the one place where the cross-origin
 * headers are added.
 */
#include "channel/web_answer.h"

#include "channel/call_channel.h"

namespace vantrell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

// The method alone does not make a call: a POST whose path call_command does not accept falls
// through to kAsset, while OPTIONS is a preflight on any path.
WebRequestKind web_request_kind(std::string_view method, std::string_view path) {
  if (method == "POST" && call_command(path)) return WebRequestKind::kCall;
  if (method == "OPTIONS") return WebRequestKind::kPreflight;
  return WebRequestKind::kAsset;
}

WebAnswer WebAnswers::value(const Result<Json>& result) const {
  if (result) return make(200, "OK", "application/json", bytes_of(result.value().dump()));
  const Error& failure = result.error();
  // A refusal goes through make like a success, so a page of the cross origin can read its text
  // and its kind too.
  WebAnswer refusal =
      make(400, "Bad Request", "text/plain; charset=utf-8", bytes_of(failure.message));
  if (const std::string_view kind = failure_kind_name(failure.kind); !kind.empty()) {
    refusal.headers.emplace_back(kFailureKindHeader, kind);
  }
  return refusal;
}

WebAnswer WebAnswers::stream() const { return make(200, "OK", "application/octet-stream", {}); }

WebAnswer WebAnswers::asset(ServedAsset asset) const {
  return make(200, "OK", std::move(asset.content_type), std::move(asset.bytes));
}

WebAnswer WebAnswers::preflight() const { return make(204, "No Content", "text/plain", {}); }

WebAnswer WebAnswers::make(int status, std::string reason, std::string content_type,
                           std::vector<std::uint8_t> body) const {
  WebAnswer answer{
      status, std::move(reason), {{"Content-Type", std::move(content_type)}}, std::move(body)};
  if (!cross_origin_.empty()) {
    answer.headers.emplace_back("Access-Control-Allow-Origin", cross_origin_);
    answer.headers.emplace_back("Access-Control-Allow-Headers", "*");
    answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
    // A page of another origin sees no header of ours it is not told it may read.
    answer.headers.emplace_back("Access-Control-Expose-Headers", kFailureKindHeader);
  }
  return answer;
}

}  // namespace vantrell
