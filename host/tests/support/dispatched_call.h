#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include "lib/call_dispatch.h"

namespace vantrell::test_support {

// Calls a command as the page does and waits for its answer, which may come later and from
// another thread; a call left unanswered fails with "no answer".
inline Result<Json> dispatched_call(const CallDispatcher& dispatcher, std::string_view name,
                                    const Json& args) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  dispatcher.dispatch(name, args.dump(), [answer](Result<Json> r) { answer->set_value(r); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return fail("no answer");
  }
  return future.get();
}

// As dispatched_call, for a call that must succeed: its value, or null after a test failure.
inline Json dispatched_ok(const CallDispatcher& dispatcher, std::string_view name,
                          const Json& args) {
  auto answer = dispatched_call(dispatcher, name, args);
  EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << answer.error().message;
  return answer ? answer.value() : Json();
}

}  // namespace vantrell::test_support
