#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_bridge.h"
#include "bridge_test_support.h"
#include "loopback_server.h"

// A request whose body went out and whose answer never came may have been acted on by the
// service: the bridge never sends it again by itself, and says that the body went out, so the
// interface can ask the service before it sends the file once more.
namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;
using test_support::Exchange;
using test_support::fetch;
using test_support::LoopbackServer;
using test_support::make_bridge;
using test_support::Outcome;
using test_support::pattern;
using test_support::TempDir;

constexpr std::size_t kBodySize = 200 * 1024;

// The two ways a body reaches the bridge: bytes from the page, or a chosen file read from disk.
enum class BodyFrom { kBytes, kFile };

const char* name_of(BodyFrom from) { return from == BodyFrom::kBytes ? "bytes" : "a file"; }

Request upload_of(const std::string& url, BodyFrom from, const fs::path& folder,
                  std::size_t size = kBodySize) {
  Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/octet-stream"}};
  const std::string bytes = pattern(size);
  if (from == BodyFrom::kBytes) {
    request.body = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return request;
  }
  const fs::path path = folder / "scan.dcm";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  auto chosen = platform::take_as_chosen(path);
  if (!chosen) throw std::runtime_error(chosen.error().message);
  request.body_parts = std::vector<BodyPart>{chosen.value()};
  return request;
}

Request get(const std::string& url) {
  Request request;
  request.url = url;
  return request;
}

std::size_t uploads_received(const LoopbackServer& server) {
  const auto requests = server.requests();
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [](const test_support::ReceivedRequest& r) { return r.target == "/files"; }));
}

// The case of the duplicate a clinic saw: the upload goes out on a connection kept from the
// request before it, the service takes the body and the connection dies without an answer.
// libcurl treats a kept connection that dies before any answer as one that had closed while
// idle, and sends the request again on a new one unless the body cannot be rewound.
TEST(LostAnswer, AnUploadWhoseKeptConnectionDiesUnansweredIsSentOnceAndSaysTheBodyWentOut) {
  for (BodyFrom from : {BodyFrom::kBytes, BodyFrom::kFile}) {
    SCOPED_TRACE(name_of(from));
    TempDir dir;
    std::atomic<int> uploads{0};
    LoopbackServer server([&](Exchange& exchange) {
      if (exchange.request().target != "/files") return exchange.respond(200, "OK", {}, "warm");
      // The first upload is taken and never answered; any later one is answered.
      if (uploads++ == 0) return exchange.hang_up();
      exchange.respond(201, "Created", {}, "stored again");
    });
    auto bridge = make_bridge();
    ASSERT_TRUE(fetch(*bridge, get(server.url("/warm"))).head);
    ASSERT_EQ(server.connections(), 1);

    Outcome outcome = fetch(*bridge, upload_of(server.url("/files"), from, dir.path()));

    EXPECT_EQ(uploads_received(server), 1u) << "the upload was sent again";
    ASSERT_FALSE(outcome.head) << "the answer to a second sending: " << outcome.body;
    EXPECT_EQ(outcome.head_kind, FailureKind::kAnswerLost) << *outcome.head_error;
    EXPECT_FALSE(outcome.head_error->empty());
    // The connection is kept for what follows.
    EXPECT_TRUE(fetch(*bridge, get(server.url("/warm"))).head);
  }
}

TEST(LostAnswer, ABodyThatWentOutWithNoAnswerIsToldApartFromNoConnection) {
  struct Row {
    const char* reason;
    std::function<void(Exchange&)> answer;
  };
  const std::vector<Row> rows = {
      {"closed unanswered on a new connection", [](Exchange& exchange) { exchange.hang_up(); }},
      {"quiet past the stall limit after the body",
       [](Exchange& exchange) { exchange.wait_for_close(std::chrono::seconds(20)); }},
  };
  for (BodyFrom from : {BodyFrom::kBytes, BodyFrom::kFile}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name_of(from)) + ", " + row.reason);
      TempDir dir;
      LoopbackServer server(row.answer);
      auto bridge = make_bridge(std::chrono::seconds(1));
      Outcome outcome = fetch(*bridge, upload_of(server.url("/files"), from, dir.path()));
      ASSERT_FALSE(outcome.head);
      EXPECT_EQ(outcome.head_kind, FailureKind::kAnswerLost) << *outcome.head_error;
      EXPECT_EQ(uploads_received(server), 1u);
    }
  }
  int closed_port;
  {
    LoopbackServer gone([](Exchange&) {});
    closed_port = gone.port();
  }
  TempDir dir;
  auto bridge = make_bridge();
  Outcome refused =
      fetch(*bridge, upload_of("http://localhost:" + std::to_string(closed_port) + "/files",
                               BodyFrom::kBytes, dir.path()));
  EXPECT_EQ(refused.head_kind, FailureKind::kNoAnswer) << "nothing went out: no answer to lose";
}

// An answer says the service took the request in, whatever the connection does next: it is never
// a lost answer, so nobody looks for the file or sends it again on its account.
TEST(LostAnswer, AConnectionBrokenAfterTheAnswerBeganIsNoLostAnswer) {
  // Far more than the connection's buffers hold, so the client is still sending when it breaks.
  constexpr std::size_t kLarge = 32 << 20;
  // Long enough for the client to have read what came, on a busy machine too.
  constexpr auto kReadTime = std::chrono::seconds(1);
  for (BodyFrom from : {BodyFrom::kBytes, BodyFrom::kFile}) {
    SCOPED_TRACE(name_of(from));
    {
      SCOPED_TRACE("a refusal in full before the body, then a reset");
      TempDir dir;
      LoopbackServer server([](Exchange&) {},
                            [&](Exchange& early) {
                              early.respond(413, "Payload Too Large", {{"Connection", "close"}},
                                            R"({"error":"File is larger than 25 MB"})");
                              std::this_thread::sleep_for(kReadTime);
                              early.reset();
                            });
      auto bridge = make_bridge();
      Outcome outcome = fetch(*bridge, upload_of(server.url("/files"), from, dir.path(), kLarge));
      ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
      EXPECT_EQ(outcome.head->status, 413);
      EXPECT_EQ(outcome.body, R"({"error":"File is larger than 25 MB"})");
      EXPECT_FALSE(outcome.end_error) << *outcome.end_error;
    }
    {
      SCOPED_TRACE("a body cut off after its head");
      TempDir dir;
      LoopbackServer server([&](Exchange& exchange) {
        exchange.send_head(200, "OK", {}, 4096);
        exchange.send(R"({"id":)");
        std::this_thread::sleep_for(kReadTime);
        exchange.reset();
      });
      auto bridge = make_bridge();
      Outcome outcome = fetch(*bridge, upload_of(server.url("/files"), from, dir.path()));
      ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
      ASSERT_TRUE(outcome.end_error);
      EXPECT_EQ(outcome.end_kind, FailureKind::kNone) << *outcome.end_error;
      EXPECT_EQ(uploads_received(server), 1u);
    }
  }
}

// A rewind the exchange itself asks for still happens: a 307 or 308 sends the body on.
TEST(LostAnswer, ARedirectThatKeepsTheBodyStillSendsItAgainFromEitherSource) {
  for (BodyFrom from : {BodyFrom::kBytes, BodyFrom::kFile}) {
    SCOPED_TRACE(name_of(from));
    TempDir dir;
    LoopbackServer server([](Exchange& exchange) {
      if (exchange.request().target == "/files") {
        exchange.respond(307, "Temporary Redirect", {{"Location", "/files/again"}});
      } else {
        exchange.respond(201, "Created", {}, "stored");
      }
    });
    auto bridge = make_bridge();
    Outcome outcome = fetch(*bridge, upload_of(server.url("/files"), from, dir.path()));
    ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
    EXPECT_EQ(outcome.body, "stored");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].body == pattern(kBodySize)) << requests[1].body.size() << " bytes";
  }
}

}  // namespace
}  // namespace vantrell::bridge
