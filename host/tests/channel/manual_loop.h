#pragma once

#include <deque>
#include <functional>

#include "channel/body_stream.h"

namespace vantrell::test_support {

// Posted tasks wait here until the test runs them, as the window's thread would.
struct ManualLoop {
  std::deque<std::function<void()>> tasks;
  Poster poster() {
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void drain() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

}  // namespace vantrell::test_support
