/*
 * Takes a call's command, request id and body window out of its URL, and carries one call to its
 * handler. The grant is asked first, so a refused caller learns nothing of which commands exist. A
 * command with a raw handler gets the body's bytes as they came, without the length check made
 * here for JSON arguments. The responder goes down a single path: a direct refusal, the raw
 * handler, or the dispatcher's callback.
 */
#include "channel/call_channel.h"

#include <charconv>

namespace vantrell {

std::optional<std::string_view> call_command(std::string_view path) {
  if (!path.starts_with(kCallPathPrefix)) return std::nullopt;
  return path.substr(kCallPathPrefix.size());
}

namespace {

// The number that follows `key` (such as "?rid=") in a URL, up to the next parameter.
std::optional<std::uint64_t> number_after(std::string_view url, std::string_view key) {
  const auto query = url.find(key);
  if (query == std::string_view::npos) return std::nullopt;
  const std::string_view digits = url.substr(query + key.size());
  std::uint64_t number = 0;
  // For an unsigned number from_chars takes no sign and no leading blank, and overflow is an
  // error: "?rid=12&max=5" gives 12, while "?rid=", "?rid=-1" and "?rid=12x" give nothing.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end == digits.data() ||
      (end != digits.data() + digits.size() && *end != '&')) {
    return std::nullopt;
  }
  return number;
}

// Refuses a call whose JSON arguments are too long to parse on the window's thread; `what`
// begins the refusal.
Status parsable(const IncomingCall& call, const std::string& what) {
  if (call.body.size() <= kMaxCallArgumentBytes) return Unit{};
  return fail(what + ": more than " + std::to_string(kMaxCallArgumentBytes) + " bytes");
}

}  // namespace

std::optional<std::uint64_t> call_rid(std::string_view url) { return number_after(url, "?rid="); }

std::optional<std::uint64_t> call_body_window(std::string_view url) {
  if (url.find("&max=") == std::string_view::npos) return std::nullopt;
  return number_after(url, "&max=").value_or(0);
}

void CallChannel::handle(IncomingCall call, std::shared_ptr<CallResponder> responder) const {
  if (auto admitted = grant_.admit(call.window_label, call.page_origin); !admitted) {
    return responder->answer(admitted.error());
  }
  if (const RawHandler* raw = dispatcher_.raw(call.command)) {
    if (!call.rid) return responder->answer(fail("invalid args `rid`: missing"));
    return (*raw)(RawCall{*call.rid, call.body_window, std::move(call.body)}, std::move(responder));
  }
  if (auto short_enough = parsable(call, "invalid args for command " + call.command);
      !short_enough) {
    return responder->answer(short_enough.error());
  }
  // The view points into `call`, which ends with this function, so it must not be used after that.
  const std::string_view args(reinterpret_cast<const char*>(call.body.data()), call.body.size());
  dispatcher_.dispatch(call.command, args,
                       [responder](Result<Json> result) { responder->answer(std::move(result)); });
}

}  // namespace vantrell
