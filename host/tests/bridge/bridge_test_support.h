#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "../support/temp_folder.h"
#include "bridge/http_bridge.h"

namespace vantrell::bridge {

inline void PrintTo(const Header& header, std::ostream* out) {
  *out << header.name << ": " << header.value;
}

}  // namespace vantrell::bridge

namespace vantrell::test_support {

// Bridge tests make their folders under a name of their own.
class TempDir : public TempFolder {
 public:
  TempDir() : TempFolder("vantrell-bridge") {}
};

// What one request delivered, gathered from the bridge's callbacks.
struct Outcome {
  std::optional<bridge::ResponseHead> head;
  std::optional<std::string> head_error;
  FailureKind head_kind = FailureKind::kNone;
  std::string body;
  bool ended = false;
  std::optional<std::string> end_error;
  FailureKind end_kind = FailureKind::kNone;
  int chunks = 0;
};

// Turns the callbacks into a value the test thread can wait for. Waits are bounded only so a
// broken build fails instead of hanging; no test depends on how long anything takes.
class Collector {
 public:
  static constexpr std::chrono::seconds kPatience{30};

  // `on_chunk` decides whether to continue; by default every piece is taken.
  bridge::Handlers handlers(std::function<bool(const Outcome&)> on_chunk = nullptr) {
    bridge::Handlers handlers;
    handlers.on_head = [this](Result<bridge::ResponseHead> head) {
      std::lock_guard guard(mutex_);
      if (head) {
        outcome_.head = std::move(head.value());
      } else {
        outcome_.head_error = head.error().message;
        outcome_.head_kind = head.error().kind;
        finished_ = true;
      }
      changed_.notify_all();
    };
    handlers.on_chunk = [this, on_chunk](std::span<const std::uint8_t> bytes) {
      std::lock_guard guard(mutex_);
      outcome_.body.append(bytes.begin(), bytes.end());
      outcome_.chunks++;
      bool more = on_chunk ? on_chunk(outcome_) : true;
      changed_.notify_all();
      return more;
    };
    handlers.on_end = [this](std::optional<Error> error) {
      std::lock_guard guard(mutex_);
      outcome_.ended = true;
      if (error) {
        outcome_.end_error = std::move(error->message);
        outcome_.end_kind = error->kind;
      }
      finished_ = true;
      changed_.notify_all();
    };
    return handlers;
  }

  // Waits until `ready` holds for the outcome so far; false if patience runs out.
  bool wait_until(const std::function<bool(const Outcome&)>& ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return ready(outcome_); });
  }

  // Waits for the last callback and returns everything delivered.
  Outcome finish() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return finished_; });
    return outcome_;
  }

  // Runs `change` under the lock that on_chunk's decision also runs under.
  void with_lock(const std::function<void()>& change) {
    std::lock_guard guard(mutex_);
    change();
  }

  bool finished() {
    std::lock_guard guard(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Outcome outcome_;
  bool finished_ = false;
};

// The Origin the test bridges send.
inline constexpr std::string_view kTestOrigin = "vantrell://localhost";

// A bridge that admits plain HTTP to localhost, with its cookie jar in memory.
inline std::unique_ptr<bridge::HttpBridge> make_bridge(
    std::chrono::seconds stall_limit = bridge::Config().stall_limit) {
  bridge::Config config;
  config.stall_limit = stall_limit;
  config.allow_list = AllowList::for_service("https://vantrell.co").value();
  config.origin = std::string(kTestOrigin);
  auto made = bridge::HttpBridge::create(std::move(config));
  if (!made) ADD_FAILURE() << made.error().message;
  return std::move(made.value());
}

// Sends the request and waits for everything it delivers; a refusal comes back as head_error.
inline Outcome fetch(bridge::HttpBridge& bridge, bridge::Request request) {
  Collector collector;
  auto id = bridge.send(std::move(request), collector.handlers());
  if (!id) {
    Outcome refused;
    refused.head_error = id.error().message;
    return refused;
  }
  return collector.finish();
}

// `size` bytes that are not all alike, so a misplaced or dropped piece shows.
inline std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace vantrell::test_support
