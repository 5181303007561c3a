#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel/call_channel.h"

namespace vantrell::test_support {

// What the page would receive: the answers, or the stream of a body.
struct RecordedPage : CallResponder {
  // JSON text, or "refused: " and the message, with its kind after it in brackets when it has one.
  std::vector<std::string> answers;
  std::shared_ptr<BodyStream> body;
  BodyFinished finished;

  void answer(Result<Json> result) override {
    if (result) return answers.push_back(result.value().dump());
    std::string refusal = "refused: " + result.error().message;
    if (const std::string_view kind = failure_kind_name(result.error().kind); !kind.empty()) {
      refusal += " [" + std::string(kind) + "]";
    }
    answers.push_back(std::move(refusal));
  }
  void stream(std::shared_ptr<BodyStream> stream, BodyFinished done) override {
    body = std::move(stream);
    finished = std::move(done);
  }
  std::string only_answer() const {
    if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
    return answers.front();
  }
};

// A call from the main window's own page, with its JSON arguments.
inline IncomingCall page_call(std::string_view command, std::string_view origin,
                              std::optional<std::uint64_t> rid = {},
                              const Json& args = Json::object()) {
  IncomingCall incoming;
  incoming.command = std::string(command);
  incoming.rid = rid;
  const std::string body = args.dump();
  incoming.body.assign(body.begin(), body.end());
  incoming.window_label = "main";
  incoming.page_origin = std::string(origin);
  return incoming;
}

}  // namespace vantrell::test_support
