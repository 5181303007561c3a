#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace vantrell {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;
// A handler checks its arguments and answers through reply, now or later, exactly once.
using Handler = std::function<void(const Json& args, Reply reply)>;

// How a call's answer reaches the page, as a value or a stream; each shell makes its own
// (channel/call_channel.h).
class CallResponder;

// A raw call: its body is no JSON but bytes that the handler reads itself (a request's frame,
// which may be an upload's 25 MiB), and it may answer with a stream. The page names what the call
// is about by a number in the URL.
struct RawCall {
  std::uint64_t rid = 0;
  // The most bytes of a response body the page asks for at once, when the URL names it.
  std::optional<std::uint64_t> body_window;
  std::vector<std::uint8_t> body;
};
using RawHandler = std::function<void(RawCall call, std::shared_ptr<CallResponder> responder)>;

// Call handlers registered by name: each call is a JSON call or a raw one. The names it holds are
// the commands the interface may call; any other is refused here, and only here. Runs on the
// window's thread.
class CallDispatcher {
 public:
  void add(std::string_view name, Handler handler);
  void add_raw(std::string_view name, RawHandler handler);

  // The raw call registered under `name`; nothing when no raw call has that name.
  const RawHandler* raw(std::string_view name) const;
  // Parses the arguments (a JSON object) and hands them to the named handler; an unknown name or
  // arguments that are not an object are refused through reply.
  void dispatch(std::string_view name, std::string_view args_json, Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, RawHandler, std::less<>> raw_handlers_;
};

// Reads a required argument of the given JSON type, or says what is wrong with it.
Result<Json> required_arg(const Json& args, std::string_view name, Json::value_t type);

}  // namespace vantrell
