/*
 * Keeps JSON and raw handlers in separate maps, so each lookup sees only its own kind. dispatch()
 * answers a refusal through reply itself and otherwise moves reply into the handler, which then
 * owes the answer.
 */
#include "lib/call_dispatch.h"

#include "lib/json_input.h"

namespace vantrell {

void CallDispatcher::add(std::string_view name, Handler handler) {
  handlers_.insert_or_assign(std::string(name), std::move(handler));
}

void CallDispatcher::add_raw(std::string_view name, RawHandler handler) {
  raw_handlers_.insert_or_assign(std::string(name), std::move(handler));
}

const RawHandler* CallDispatcher::raw(std::string_view name) const {
  const auto it = raw_handlers_.find(name);
  return it == raw_handlers_.end() ? nullptr : &it->second;
}

void CallDispatcher::dispatch(std::string_view name, std::string_view args_json,
                              Reply reply) const {
  const auto it = handlers_.find(name);
  if (it == handlers_.end()) return reply(fail("command " + std::string(name) + " not found"));
  // Empty text counts as no arguments. Text that fails to parse comes back as a discarded value,
  // which is not an object and is refused below.
  Json args = args_json.empty() ? Json::object() : parse_outside_json(args_json);
  if (!args.is_object()) {
    return reply(fail("invalid args for command " + std::string(name) + ": not a JSON object"));
  }
  it->second(args, std::move(reply));
}

Result<Json> required_arg(const Json& args, std::string_view name, Json::value_t type) {
  const auto it = args.find(name);
  // A signed integer also passes where an unsigned one is asked for, provided it is not negative:
  // 5 does, -1 does not.
  const bool matches =
      it != args.end() && (it->type() == type || (type == Json::value_t::number_unsigned &&
                                                  it->is_number_integer() && *it >= 0));
  if (!matches) {
    return fail("invalid args `" + std::string(name) + "`: missing or of the wrong type");
  }
  return *it;
}

}  // namespace vantrell
