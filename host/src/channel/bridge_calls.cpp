#include "channel/bridge_calls.h"

#include "lib/commands.h"
#include "lib/json_input.h"

namespace vantrell {
namespace {

constexpr std::size_t kRememberedFailures = 64;

Json head_to_json(const bridge::ResponseHead& head) {
  Json headers = Json::array();
  for (const auto& header : head.headers) headers.push_back({header.name, header.value});
  return {{"status", head.status},
          {"statusText", head.status_text},
          {"url", head.url},
          {"headers", std::move(headers)}};
}

}  // namespace

void BridgeCalls::register_calls(CallDispatcher& dispatcher) {
  dispatcher.add(commands::kHttpCreate,
                 [this](const Json& args, Reply reply) { reply(create(args)); });
  dispatcher.add(commands::kHttpCancel, [this](const Json& args, Reply reply) {
    auto rid = required_arg(args, "rid", Json::value_t::number_unsigned);
    if (!rid) return reply(rid.error());
    cancel(rid->get<std::uint64_t>());
    reply(Json(nullptr));
  });
  dispatcher.add(commands::kHttpBodyError, [this](const Json& args, Reply reply) {
    auto rid = required_arg(args, "rid", Json::value_t::number_unsigned);
    if (!rid) return reply(rid.error());
    const auto it = failures_.find(rid->get<std::uint64_t>());
    if (it == failures_.end()) return reply(Json(nullptr));
    Json message = it->second;
    failures_.erase(it);
    reply(std::move(message));
  });
}

Result<Json> BridgeCalls::create(const Json& args) {
  auto method = required_arg(args, "method", Json::value_t::string);
  if (!method) return method.error();
  auto url = required_arg(args, "url", Json::value_t::string);
  if (!url) return url.error();
  bridge::Request request;
  request.method = method->get<std::string>();
  request.url = url->get<std::string>();
  if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    if (!headers->is_array()) return fail("invalid args `headers`: expected a list of pairs");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail("invalid args `headers`: expected a list of pairs");
      }
      request.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
    }
  }
  if (auto checked = bridge_.check(request); !checked) return checked.error();
  const std::uint64_t rid = next_rid_++;
  exchanges_[rid].pending = std::move(request);
  return Json{{"rid", rid}};
}

void BridgeCalls::send(std::uint64_t rid, std::optional<std::vector<std::uint8_t>> body,
                       Reply reply) {
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || !it->second.pending) {
    return reply(fail("request " + std::to_string(rid) + " not found"));
  }
  bridge::Request request = std::move(*it->second.pending);
  it->second.pending.reset();
  request.body = std::move(body);
  start(rid, std::move(request), std::move(reply));
}

void BridgeCalls::send_parts(std::uint64_t rid, const std::vector<std::uint8_t>& parts_json,
                             Reply reply) {
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || !it->second.pending) {
    return reply(fail("request " + std::to_string(rid) + " not found"));
  }
  auto parts = parts_of(parts_json);
  if (!parts) return reply(parts.error());
  bridge::Request request = std::move(*it->second.pending);
  it->second.pending.reset();
  request.body_parts = std::move(parts).value();
  start(rid, std::move(request), std::move(reply));
}

Result<std::vector<bridge::BodyPart>> BridgeCalls::parts_of(
    const std::vector<std::uint8_t>& json) const {
  const Json args =
      parse_outside_json(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  if (!args.is_object() || !args.contains("parts") || !args["parts"].is_array()) {
    return fail("invalid args `parts`: expected a list");
  }
  std::vector<bridge::BodyPart> parts;
  for (const Json& part : args["parts"]) {
    if (part.is_object() && part.contains("text") && part["text"].is_string()) {
      const auto& text = part["text"].get_ref<const std::string&>();
      parts.emplace_back(bridge::BytesPart{{text.begin(), text.end()}});
    } else if (part.is_object() && part.contains("file") && resolve_file_) {
      auto file = resolve_file_(part["file"]);
      if (!file) return file.error();
      parts.emplace_back(std::move(file).value());
    } else {
      return fail("invalid args `parts`: each part is a text or a file");
    }
  }
  return parts;
}

void BridgeCalls::start(std::uint64_t rid, bridge::Request request, Reply reply) {
  const auto it = exchanges_.find(rid);
  // The stream resumes the transfer through the bridge; it learns the request id once sent.
  auto id_slot = std::make_shared<std::optional<bridge::RequestId>>();
  auto stream = std::make_shared<BodyStream>(post_, [&bridge = bridge_, id_slot] {
    if (*id_slot) bridge.resume(**id_slot);
  });
  it->second.body = stream;

  std::weak_ptr<BridgeCalls*> alive = alive_;
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  bridge::Handlers handlers{
      .on_head =
          [this, alive, post = post_, rid, shared_reply](Result<bridge::ResponseHead> head) {
            post([this, alive, rid, shared_reply, head = std::move(head)] {
              if (alive.expired()) return;
              if (!head) exchanges_.erase(rid);
              (*shared_reply)(head ? Result<Json>(head_to_json(head.value()))
                                   : Result<Json>(head.error()));
            });
          },
      .on_chunk = [stream](std::span<const std::uint8_t> bytes) { return stream->push(bytes); },
      .on_end = [stream](std::optional<std::string> error) { stream->finish(std::move(error)); },
  };
  auto id = bridge_.send(std::move(request), std::move(handlers));
  if (!id) {
    exchanges_.erase(rid);
    return (*shared_reply)(id.error());
  }
  *id_slot = id.value();
  it->second.id = id.value();
}

Result<std::shared_ptr<BodyStream>> BridgeCalls::body(std::uint64_t rid,
                                                      std::optional<std::uint64_t> window) {
  // A body the page does not read piles up in the host as far as its window reaches, whole when
  // it had none: the window is required and bounded.
  if (!window) return fail("invalid args `max`: missing");
  if (*window == 0 || *window > BodyStream::kMaxWindow) {
    return fail("invalid args `max`: expected a number of bytes from 1 to " +
                std::to_string(BodyStream::kMaxWindow));
  }
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || !it->second.body || it->second.body_taken) {
    return fail("response body of request " + std::to_string(rid) + " not available");
  }
  it->second.body_taken = true;
  it->second.body->open_window(*window);
  return it->second.body;
}

void BridgeCalls::body_finished(std::uint64_t rid, std::optional<std::string> error) {
  const auto it = exchanges_.find(rid);
  // A full window: the request and its body wait for the page to ask for the next one.
  if (!error && it != exchanges_.end() && it->second.body && !it->second.body->reader_at_end()) {
    it->second.body_taken = false;
    return;
  }
  // A reader that stopped early leaves the transfer running: stop it.
  cancel(rid);
  if (error) remember_failure(rid, std::move(*error));
}

void BridgeCalls::cancel(std::uint64_t rid) {
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end()) return;
  if (it->second.id) bridge_.cancel(*it->second.id);
  exchanges_.erase(it);
}

void BridgeCalls::remember_failure(std::uint64_t rid, std::string message) {
  failures_[rid] = std::move(message);
  failure_order_.push_back(rid);
  while (failure_order_.size() > kRememberedFailures) {
    failures_.erase(failure_order_.front());
    failure_order_.pop_front();
  }
}

}  // namespace vantrell
