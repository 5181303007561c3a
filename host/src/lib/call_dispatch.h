#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace vantrell {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;
// A handler checks its arguments and answers through reply, now or later, exactly once.
using Handler = std::function<void(const Json& args, Reply reply)>;

// Call handlers registered by name. Runs on the window's thread.
class CallDispatcher {
 public:
  void add(std::string_view name, Handler handler);
  // Parses the arguments (a JSON object) and hands them to the named handler; an unknown name or
  // arguments that are not an object are refused through reply.
  void dispatch(std::string_view name, std::string_view args_json, Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// Reads a required argument of the given JSON type, or says what is wrong with it.
Result<Json> required_arg(const Json& args, std::string_view name, Json::value_t type);

}  // namespace vantrell
