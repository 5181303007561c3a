#include "channel/bridge_calls.h"

#include "channel/call_channel.h"
#include "lib/commands.h"

namespace vantrell {
namespace {

Json head_to_json(const bridge::ResponseHead& head) {
  Json headers = Json::array();
  for (const auto& header : head.headers) headers.push_back({header.name, header.value});
  return {{"status", head.status},
          {"statusText", head.status_text},
          {"url", head.url},
          {"headers", std::move(headers)}};
}

// Why a body broke, as http_body_error answers it: the text and, beside it, the kind the
// interface decides by (null for none).
Json failure_to_json(const Error& failure) {
  const std::string_view kind = failure_kind_name(failure.kind);
  return {{"message", failure.message}, {"kind", kind.empty() ? Json(nullptr) : Json(kind)}};
}

// A body the page does not read piles up in the host as far as its window reaches: the window is
// required and bounded.
Result<std::size_t> checked_window(std::optional<std::uint64_t> window) {
  if (!window) return fail("invalid args `max`: missing");
  if (*window == 0 || *window > BodyStream::kMaxWindow) {
    return fail("invalid args `max`: expected a number of bytes from 1 to " +
                std::to_string(BodyStream::kMaxWindow));
  }
  return static_cast<std::size_t>(*window);
}

}  // namespace

template <typename T>
void BridgeCalls::Recent<T>::remember(std::uint64_t rid, T value) {
  values[rid] = std::move(value);
  order.push_back(rid);
  while (order.size() > kKept) {
    values.erase(order.front());
    order.pop_front();
  }
}

template <typename T>
std::optional<T> BridgeCalls::Recent<T>::take(std::uint64_t rid) {
  const auto it = values.find(rid);
  if (it == values.end()) return std::nullopt;
  T value = std::move(it->second);
  values.erase(it);
  return value;
}

void BridgeCalls::EarlyCancels::remember(std::uint64_t rid) {
  const auto now = now_();
  while (!by_time_.empty() && now - by_time_.front().first > kEarlyCancelKept) {
    const auto [when, old] = by_time_.front();
    by_time_.pop_front();
    // Unless it was cancelled again since, or its request came.
    if (const auto it = kept_.find(old); it != kept_.end() && it->second == when) kept_.erase(it);
  }
  kept_[rid] = now;
  by_time_.emplace_back(now, rid);
}

bool BridgeCalls::EarlyCancels::take(std::uint64_t rid) { return kept_.erase(rid) > 0; }

void BridgeCalls::register_calls(CallDispatcher& dispatcher) {
  dispatcher.add_raw(
      commands::kHttpRequest, [this](RawCall call, std::shared_ptr<CallResponder> responder) {
        request(call.rid, call.body_window, std::move(call.body), std::move(responder));
      });
  dispatcher.add_raw(commands::kHttpBody,
                     [this](RawCall call, std::shared_ptr<CallResponder> responder) {
                       body(call.rid, call.body_window, *responder);
                     });
  dispatcher.add(commands::kHttpCancel, [this](const Json& args, Reply reply) {
    auto rid = required_arg(args, "rid", Json::value_t::number_unsigned);
    if (!rid) return reply(rid.error());
    cancel(rid->get<std::uint64_t>());
    reply(Json(nullptr));
  });
  dispatcher.add(commands::kHttpBodyError, [this](const Json& args, Reply reply) {
    auto rid = required_arg(args, "rid", Json::value_t::number_unsigned);
    if (!rid) return reply(rid.error());
    auto failure = failures_.take(rid->get<std::uint64_t>());
    reply(failure ? failure_to_json(*failure) : Json(nullptr));
  });
}

void BridgeCalls::request(std::uint64_t rid, std::optional<std::uint64_t> window,
                          std::vector<std::uint8_t> frame,
                          std::shared_ptr<CallResponder> responder) {
  auto max = checked_window(window);
  if (!max) return responder->answer(max.error());
  if (exchanges_.contains(rid)) {
    return responder->answer(fail("request " + std::to_string(rid) + " is already in use"));
  }
  // The page cancelled it before it came: it is never sent.
  if (cancelled_early_.take(rid)) return responder->answer(fail(FailureKind::kCancelled));
  auto framed = read_request_frame(std::move(frame));
  if (!framed) return responder->answer(framed.error());
  bridge::Request request = std::move(framed->request);
  // The files are found first (in the program's own list, without touching the disk); the
  // bridge's one checked entry, send(), then refuses a request it may not send, a URL outside the
  // allow-list say, before anything is sent.
  if (framed->parts) {
    auto parts = resolve(std::move(*framed->parts));
    if (!parts) return responder->answer(parts.error());
    if (!*parts) {
      // The page holds the bytes of a file the program does not: it sends them instead.
      auto answer = std::make_shared<BodyStream>(post_, [] {});
      answer->finish(std::nullopt);
      answer->open_window(0, head_frame(Json{{"sendAsBytes", true}}));
      return responder->stream(std::move(answer), [](std::optional<Error>) {});
    }
    request.body_parts = std::move(**parts);
  }
  start(rid, *max, std::move(request), std::move(responder));
}

Result<std::optional<std::vector<bridge::BodyPart>>> BridgeCalls::resolve(
    std::vector<PartSpec> specs) {
  std::vector<bridge::BodyPart> parts;
  parts.reserve(specs.size());
  for (PartSpec& spec : specs) {
    if (auto* text = std::get_if<bridge::BytesPart>(&spec)) {
      parts.emplace_back(std::move(*text));
      continue;
    }
    if (!resolve_file_) return std::optional<std::vector<bridge::BodyPart>>();
    auto file = resolve_file_(std::get<FileReference>(spec).reference);
    if (!file) return file.error();
    if (!*file) return std::optional<std::vector<bridge::BodyPart>>();
    parts.emplace_back(std::move(**file));
  }
  return std::optional(std::move(parts));
}

void BridgeCalls::start(std::uint64_t rid, std::size_t window, bridge::Request request,
                        std::shared_ptr<CallResponder> responder) {
  // A failure remembered under this number was an earlier request's.
  failures_.take(rid);
  // The stream resumes the transfer through the bridge; it learns the request id once sent.
  auto id_slot = std::make_shared<std::optional<bridge::RequestId>>();
  auto stream = std::make_shared<BodyStream>(post_, [&bridge = bridge_, id_slot] {
    if (*id_slot) bridge.resume(**id_slot);
  });
  // The answer reads the first window.
  exchanges_[rid] = Exchange{.id = std::nullopt, .body = stream, .body_taken = true};

  std::weak_ptr<BridgeCalls*> alive = alive_;
  bridge::Handlers handlers{
      .on_head =
          [this, alive, post = post_, rid, window, stream,
           responder](Result<bridge::ResponseHead> head) {
            post([this, alive, rid, window, stream, responder, head = std::move(head)] {
              if (alive.expired()) return;
              const auto it = exchanges_.find(rid);
              const bool current = it != exchanges_.end() && it->second.body == stream;
              if (!head) {
                if (current) exchanges_.erase(it);
                return responder->answer(head.error());
              }
              // Cancelled while the head was on its way.
              if (!current) return responder->answer(fail(FailureKind::kCancelled));
              stream->open_window(window, head_frame(head_to_json(head.value())));
              responder->stream(stream, finished(rid, stream));
            });
          },
      .on_chunk = [stream](std::span<const std::uint8_t> bytes) { return stream->push(bytes); },
      .on_end = [stream](std::optional<Error> error) { stream->finish(std::move(error)); },
  };
  auto id = bridge_.send(std::move(request), std::move(handlers));
  if (!id) {
    exchanges_.erase(rid);
    return responder->answer(id.error());
  }
  *id_slot = id.value();
  exchanges_[rid].id = id.value();
}

void BridgeCalls::body(std::uint64_t rid, std::optional<std::uint64_t> window,
                       CallResponder& responder) {
  auto max = checked_window(window);
  if (!max) return responder.answer(max.error());
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || it->second.body_taken) {
    return responder.answer(
        fail("response body of request " + std::to_string(rid) + " not available"));
  }
  it->second.body_taken = true;
  it->second.body->open_window(*max);
  responder.stream(it->second.body, finished(rid, it->second.body));
}

BodyFinished BridgeCalls::finished(std::uint64_t rid, const std::shared_ptr<BodyStream>& body) {
  // The page may stop reading after these calls are gone, or after the number went to another
  // request: the call is for this very body only.
  return [alive = std::weak_ptr<BridgeCalls*>(alive_), rid,
          weak_body = std::weak_ptr<BodyStream>(body)](std::optional<Error> error) {
    const auto calls = alive.lock();
    const auto body = weak_body.lock();
    if (calls && body) (*calls)->body_finished(rid, body, std::move(error));
  };
}

void BridgeCalls::body_finished(std::uint64_t rid, const std::shared_ptr<BodyStream>& body,
                                std::optional<Error> error) {
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end() || it->second.body != body) return;
  // A full window: the request and its body wait for the page to ask for the next one.
  if (!error && !body->reader_at_end()) {
    it->second.body_taken = false;
    return;
  }
  // A reader that stopped early leaves the transfer running: stop it.
  stop(it);
  if (error) failures_.remember(rid, std::move(*error));
}

void BridgeCalls::cancel(std::uint64_t rid) {
  const auto it = exchanges_.find(rid);
  if (it == exchanges_.end()) return cancelled_early_.remember(rid);
  stop(it);
}

void BridgeCalls::stop(std::map<std::uint64_t, Exchange>::iterator exchange) {
  if (exchange->second.id) bridge_.cancel(*exchange->second.id);
  exchanges_.erase(exchange);
}

}  // namespace vantrell
