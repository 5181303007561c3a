#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channel/call_channel.h"

namespace vantrell::test_support {

// What the page would receive: the answers, or the stream of a body.
struct RecordedPage : CallResponder {
  std::vector<std::string> answers;  // JSON text, or "refused: " and the message
  std::shared_ptr<BodyStream> body;
  BodyFinished finished;

  void answer(Result<Json> result) override {
    answers.push_back(result ? result.value().dump() : "refused: " + result.error().message);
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

}  // namespace vantrell::test_support
