#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/body_stream.h"
#include "lib/app_context.h"
#include "lib/call_dispatch.h"

namespace vantrell {

// The interface calls the host by POSTing to "/ipc/<command>" under the host's own origin. The
// bridge's raw calls name their request in the query ("?rid=<n>"), as a handed file's read names
// its file.
inline constexpr std::string_view kCallPathPrefix = "/ipc/";

// A call's JSON arguments, and the JSON header of an HTTP request, are parsed on the window's
// thread, in time that grows with their length, so longer ones are refused unread: a megabyte
// parses in tens of milliseconds. No call the interface makes comes near it (the largest carry one
// page of a list for a page cache, or an upload form's parts, which the page then sends as bytes
// instead).
inline constexpr std::size_t kMaxCallArgumentBytes = 1 << 20;

// The command a request path calls, or nothing when the path is not a call.
std::optional<std::string_view> call_command(std::string_view path);
// The request id in a call URL's query, or nothing when it has none or it is not a number.
std::optional<std::uint64_t> call_rid(std::string_view url);
// The window a body read asks for ("&max=<bytes>", the most it may hold): nothing when the URL
// names none, 0 (which no reader asks for, so it is refused) when the one it names is not a number.
// The bridge's calls refuse a missing window and one larger than BodyStream::kMaxWindow.
std::optional<std::uint64_t> call_body_window(std::string_view url);

// One call as a shell received it, before anything is decided about it.
struct IncomingCall {
  std::string command;
  std::optional<std::uint64_t> rid;
  // The most bytes of a response body the page asks for at once.
  std::optional<std::uint64_t> body_window;
  std::vector<std::uint8_t> body;  // JSON arguments, or a bridge request's frame
  std::string window_label;        // the window whose web view asked; empty when not ours
  std::string page_origin;         // the origin of the page that asked
};

// How a call's answer reaches the page; each shell turns it into its web view's response. Exactly
// one of the two is called, once. JSON calls are only ever answered with a value.
class CallResponder {
 public:
  virtual ~CallResponder() = default;
  // A JSON value, or the refusal as plain text.
  virtual void answer(Result<Json> result) = 0;
  // A response body, streamed to the page at its own pace.
  virtual void stream(std::shared_ptr<BodyStream> body, BodyFinished finished) = 0;
};

// What every shell does with a call, so a second shell translates requests and nothing more:
// admit the caller, then hand the call to what the dispatcher holds under its name (a name it does
// not hold is refused there, once) (a raw call
// with its number, window and bytes; any other with its JSON arguments). Runs on the window's
// thread.
class CallChannel {
 public:
  CallChannel(const PermissionGrant& grant, const CallDispatcher& dispatcher)
      : grant_(grant), dispatcher_(dispatcher) {}

  void handle(IncomingCall call, std::shared_ptr<CallResponder> responder) const;

 private:
  const PermissionGrant& grant_;
  const CallDispatcher& dispatcher_;
};

}  // namespace vantrell
