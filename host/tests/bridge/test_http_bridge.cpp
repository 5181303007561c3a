/*
 * Runs a bridge against loopback servers in the same process and checks both ends: what the server
 * received and what the caller's callbacks were told. A test gives a server its handler, makes a
 * bridge, then either lets fetch run a whole exchange or sends with a Collector's handlers when it
 * has to cancel, pause or overlap requests. Both ways lead to an Outcome, where a failure before
 * the head shows as head_error and a later one as end_error. State that server handlers write is
 * guarded by a mutex and declared ahead of the server, so that it outlives the handlers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_bridge.h"
#include "bridge_test_support.h"
#include "loopback_server.h"

namespace vantrell::bridge {
namespace {

using test_support::Collector;
using test_support::Exchange;
using test_support::fetch;
using test_support::LoopbackServer;
using test_support::make_bridge;
using test_support::Outcome;
using test_support::pattern;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The one Origin the server must see, whatever Origin header the caller put in the request.
constexpr std::string_view kOrigin = test_support::kTestOrigin;

// Sets the URL alone; tests that need another method, headers or a body fill them in on the
// returned request before sending it.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// Names that repeat, and names that differ only in case, must come through as separate entries in
// the order sent: merging, sorting or lower-casing them would break the comparison.
TEST(HttpBridge, DeliversStatusReasonHeadersInOrderAndBody) {
  LoopbackServer server([](Exchange& exchange) {
    exchange.respond(418, "I'm A Teapot",
                     {{"X-First", "1"},
                      {"set-cookie", "a=1; Path=/"},
                      {"X-Multi", "one"},
                      {"Set-Cookie", "b=2; Path=/"},
                      {"X-Multi", "two"}},
                     "short and stout");
  });
  auto bridge = make_bridge();
  Outcome outcome = fetch(*bridge, get(server.url("/pot?x=1")));
  ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
  EXPECT_EQ(outcome.head->status, 418);
  EXPECT_EQ(outcome.head->status_text, "I'm A Teapot");
  EXPECT_EQ(outcome.head->url, server.url("/pot?x=1"));
  // The handler lists five headers and six are expected: respond() adds the Content-Length last,
  // 15 for the 15 characters of "short and stout".
  EXPECT_THAT(outcome.head->headers,
              ElementsAre(Header{"X-First", "1"}, Header{"set-cookie", "a=1; Path=/"},
                          Header{"X-Multi", "one"}, Header{"Set-Cookie", "b=2; Path=/"},
                          Header{"X-Multi", "two"}, Header{"Content-Length", "15"}));
  EXPECT_EQ(outcome.body, "short and stout");
  EXPECT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.end_error);
}

TEST(HttpBridge, SendsTheRequestAsPrepared) {
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  struct Row {
    const char* reason;
    std::string method;
    // Without a value the request has no body at all, which is not the same as an empty one:
    // DELETE without a body sends no length, PATCH with "" sends a length of 0.
    std::optional<std::string> body;
    std::string sent_method;
    // Without a value the header must be absent, not merely empty.
    std::optional<std::string> content_length;
  };
  const std::vector<Row> rows = {
      {"POST without a body says so with a zero length", "POST", std::nullopt, "POST", "0"},
      {"PUT without a body likewise", "PUT", std::nullopt, "PUT", "0"},
      {"POST with a body sends it whole, without waiting for 100 Continue", "POST",
       pattern(3 << 20), "POST", std::to_string(3 << 20)},
      {"an empty body is a body", "PATCH", "", "PATCH", "0"},
      {"DELETE without a body has no length", "DELETE", std::nullopt, "DELETE", std::nullopt},
      {"HEAD", "HEAD", std::nullopt, "HEAD", std::nullopt},
  };
  for (const Row& row : rows) {
    Request request = get(server.url("/m"));
    request.method = row.method;
    // Both headers are wrong on purpose and must not reach the wire. No row has a body of 7 bytes,
    // so a Content-Length passed through unchanged would show up in every row.
    request.headers = {{"Origin", "https://evil.example"}, {"Content-Length", "7"}};
    if (row.body) request.body = std::vector<std::uint8_t>(row.body->begin(), row.body->end());
    Outcome outcome = fetch(*bridge, std::move(request));
    ASSERT_TRUE(outcome.head) << row.reason << ": " << outcome.head_error.value_or("");
    // Rows run one after another and fetch has already returned the answer, so the last request
    // recorded is this row's.
    const auto received = server.requests().back();
    EXPECT_EQ(received.method, row.sent_method) << row.reason;
    EXPECT_EQ(received.header("Content-Length"), row.content_length) << row.reason;
    EXPECT_EQ(received.body, row.body.value_or("")) << row.reason;
    // Compares all the Origin values, so a second header sent next to the right one fails as well.
    EXPECT_THAT(received.values("Origin"), ElementsAre(std::string(kOrigin))) << row.reason;
    EXPECT_EQ(received.header("User-Agent"), "VantrellHttpBridge/0.1.14") << row.reason;
    // curl's additions that the page never asked for.
    EXPECT_EQ(received.header("Expect"), std::nullopt) << row.reason;
    EXPECT_EQ(received.header("Content-Type"), std::nullopt) << row.reason;
  }
}

TEST(HttpBridge, ThirtyRequestsAreInFlightTogether) {
  constexpr int kCount = 30;
  std::mutex mutex;
  std::condition_variable all_here;
  int arrived = 0;
  // Each answer waits until every request has arrived: queued requests would never all arrive.
  LoopbackServer server([&](Exchange& exchange) {
    std::unique_lock lock(mutex);
    arrived++;
    all_here.notify_all();
    // The wait releases the mutex, which lets the other handlers in to count themselves. It is
    // bounded, so if requests were queued the early ones would answer "alone" and the test would
    // fail instead of hanging.
    bool together =
        all_here.wait_for(lock, Collector::kPatience, [&] { return arrived >= kCount; });
    // Released before answering, so that no handler sends its response while the others wait for
    // the mutex.
    lock.unlock();
    exchange.respond(200, "OK", {}, together ? "together" : "alone");
  });
  auto bridge = make_bridge();
  std::vector<std::unique_ptr<Collector>> collectors;
  for (int i = 0; i < kCount; ++i) {
    // Held by pointer so that each collector keeps its address while the vector grows and requests
    // are already under way.
    collectors.push_back(std::make_unique<Collector>());
    ASSERT_TRUE(bridge->send(get(server.url("/thumb/" + std::to_string(i))),
                             collectors.back()->handlers()));
  }
  for (auto& collector : collectors) {
    Outcome outcome = collector->finish();
    ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
    EXPECT_EQ(outcome.body, "together");
  }
}

TEST(HttpBridge, CancelBeforeTheHeadReportsItThroughOnHead) {
  // Declared before the server, so destroyed after it: its handler still uses these while it waits
  // for the close.
  std::mutex mutex;
  std::condition_variable arrived;
  bool request_seen = false;
  bool closed_by_client = false;
  LoopbackServer server([&](Exchange& exchange) {
    {
      std::lock_guard guard(mutex);
      request_seen = true;
      arrived.notify_all();
    }
    // Waits without the mutex. Holding it here would keep the test from seeing request_seen, so it
    // would never get to the cancel that closes this connection.
    bool closed = exchange.wait_for_close(Collector::kPatience);
    std::lock_guard guard(mutex);
    closed_by_client = closed;
    arrived.notify_all();
  });
  auto bridge = make_bridge();
  Collector collector;
  auto id = bridge->send(get(server.url("/slow")), collector.handlers());
  ASSERT_TRUE(id);
  {
    // Cancelling only after the server has the request makes sure that it is in flight, with no
    // head yet, when the cancel comes.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, Collector::kPatience, [&] { return request_seen; }));
  }
  bridge->cancel(*id);
  Outcome outcome = collector.finish();
  EXPECT_FALSE(outcome.head);
  EXPECT_EQ(outcome.head_error, "request cancelled");
  EXPECT_EQ(outcome.head_kind, FailureKind::kCancelled);
  EXPECT_FALSE(outcome.ended) << "on_end is not called after a failed head";
  // The server notices the close on its own thread, perhaps after the collector has finished, so
  // this waits for the flag instead of reading it once.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(arrived.wait_for(lock, Collector::kPatience, [&] { return closed_by_client; }))
      << "the connection is closed";
}

// Unlike the test above, this does not wait for the request to arrive, so the cancel may come at
// any stage of starting it. The outcome must be the same error.
TEST(HttpBridge, CancelRightAfterSendNeverDeliversAHead) {
  // The server never answers before the client gives up, so no head can race the cancel.
  LoopbackServer server([](Exchange& exchange) { exchange.wait_for_close(Collector::kPatience); });
  auto bridge = make_bridge();
  Collector collector;
  auto id = bridge->send(get(server.url("/")), collector.handlers());
  ASSERT_TRUE(id);
  bridge->cancel(*id);
  Outcome outcome = collector.finish();
  EXPECT_EQ(outcome.head_error, "request cancelled");
}

TEST(HttpBridge, CancelDuringTheBodyEndsItAndClosesTheConnection) {
  std::mutex mutex;
  std::condition_variable done;
  // Empty until the handler's wait is over, which tells "not known yet" from "the client never
  // closed" (false).
  std::optional<bool> closed_by_client;
  LoopbackServer server([&](Exchange& exchange) {
    // Announces 1048576 bytes and then sends 11, so the body cannot end by itself and only the
    // cancel can finish the request.
    exchange.send_head(200, "OK", {}, 1 << 20);
    exchange.send("first bytes");
    bool closed = exchange.wait_for_close(Collector::kPatience);
    std::lock_guard guard(mutex);
    closed_by_client = closed;
    done.notify_all();
  });
  auto bridge = make_bridge();
  Collector collector;
  auto id = bridge->send(get(server.url("/big")), collector.handlers());
  ASSERT_TRUE(id);
  // Cancelling before this point could still fail the head, which is the other path; here the head
  // and the first piece must already be delivered.
  ASSERT_TRUE(collector.wait_until([](const Outcome& o) { return !o.body.empty(); }));
  bridge->cancel(*id);
  Outcome outcome = collector.finish();
  ASSERT_TRUE(outcome.head);
  EXPECT_EQ(outcome.head->status, 200);
  EXPECT_EQ(outcome.body, "first bytes");
  EXPECT_TRUE(outcome.ended);
  // With the head already handed over, the cancel is reported through on_end, and what arrived
  // before it is kept.
  EXPECT_EQ(outcome.end_error, "request cancelled");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      done.wait_for(lock, Collector::kPatience, [&] { return closed_by_client.has_value(); }));
  EXPECT_TRUE(*closed_by_client);
}

TEST(HttpBridge, PausedBodyWaitsForResumeAndArrivesIntactHoweverLongThePause) {
  const std::string body = pattern(3 << 20);
  LoopbackServer server([&](Exchange& exchange) { exchange.respond(200, "OK", {}, body); });
  // A pause is never taken for a quiet peer, however long it lasts.
  auto bridge = make_bridge(std::chrono::seconds(1));

  bool paused = false;  // guarded by the collector's lock: on_chunk runs under it
  bool chunk_while_paused = false;
  Collector collector;
  auto id = bridge->send(get(server.url("/download")), collector.handlers([&](const Outcome&) {
    // The test clears the flag just before each resume(), so finding it set here means that a
    // piece came during a pause.
    if (paused) chunk_while_paused = true;
    paused = true;
    return false;  // pause after every piece
  }));
  ASSERT_TRUE(id);
  int resumes = 0;
  while (true) {
    // Also wakes when the request ends or fails, since the last resume() may bring the end and no
    // further piece.
    ASSERT_TRUE(collector.wait_until(
        [&](const Outcome& o) { return paused || o.ended || o.head_error.has_value(); }));
    if (collector.finished()) break;
    // Whatever time passes here, no piece may arrive until resume(). The first pause lasts three
    // quiet limits.
    if (resumes == 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    // Cleared before resume(), not after: the next piece may arrive on the network thread at once
    // and would otherwise count as sent during the pause.
    collector.with_lock([&] { paused = false; });
    bridge->resume(*id);
    resumes++;
  }
  Outcome outcome = collector.finish();
  ASSERT_TRUE(outcome.head);
  EXPECT_FALSE(outcome.end_error);
  EXPECT_FALSE(chunk_while_paused);
  // Shows that the body came in many pieces, each held back in turn; a body delivered in one go
  // would prove nothing about pausing.
  EXPECT_GT(resumes, 10);
  // Compared with EXPECT_TRUE so that a mismatch reports a size and does not print 3 MiB.
  EXPECT_TRUE(outcome.body == body) << "body of " << outcome.body.size() << " bytes differs";
}

TEST(HttpBridge, APeerThatGoesQuietFailsTheRequestAtTheStallLimit) {
  struct Row {
    const char* quiet;
    std::function<void(Exchange&)> answer;
  };
  const std::vector<Row> rows = {
      {"before the head",
       [](Exchange& exchange) { exchange.wait_for_close(std::chrono::seconds(20)); }},
      {"in the body",
       [](Exchange& exchange) {
         // Promises 100 bytes and sends 4, so the client has a head and goes on waiting for a body
         // that stops.
         exchange.send_head(200, "OK", {}, 100);
         exchange.send("half");
         exchange.wait_for_close(std::chrono::seconds(20));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.quiet);
    LoopbackServer server(row.answer);
    // The limit of one second is far below the 20 seconds the server holds on, so the failure has
    // to come from the bridge and not from the server closing.
    auto bridge = make_bridge(std::chrono::seconds(1));
    Outcome outcome = fetch(*bridge, get(server.url("/quiet")));
    // Silence before the head fails through on_head, silence in the body through on_end; the text
    // must be the same kind in both.
    const auto error = outcome.head_error ? outcome.head_error : outcome.end_error;
    ASSERT_TRUE(error) << "the request never failed";
    EXPECT_THAT(*error, HasSubstr("too slow"));
  }
}

TEST(HttpBridge, FollowsARedirectWithinTheListAndReportsOnlyTheFinalHead) {
  LoopbackServer server([](Exchange& exchange) {
    const std::string& target = exchange.request().target;
    if (target == "/start") {
      exchange.respond(302, "Found", {{"Location", "/middle"}, {"X-Hop", "1"}}, "moved");
    } else if (target == "/middle") {
      // Relative and without a leading slash: resolved against /middle it gives
      // /final?from=middle, the URL the head must report.
      exchange.respond(303, "See Other", {{"Location", "final?from=middle"}}, "");
    } else {
      exchange.respond(200, "Fine", {{"X-Final", "yes"}},
                       "arrived via " + exchange.request().method);
    }
  });
  auto bridge = make_bridge();
  Request request = get(server.url("/start"));
  request.method = "POST";
  request.body = std::vector<std::uint8_t>{'h', 'i'};
  Outcome outcome = fetch(*bridge, std::move(request));
  ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
  EXPECT_EQ(outcome.head->status, 200);
  EXPECT_EQ(outcome.head->status_text, "Fine");
  EXPECT_EQ(outcome.head->url, server.url("/final?from=middle"));
  // Nothing of the hops may leak in, neither X-Hop nor the body "moved". The length of 15 fits
  // "arrived via GET"; a request repeated as POST would give 16.
  EXPECT_THAT(outcome.head->headers,
              ElementsAre(Header{"X-Final", "yes"}, Header{"Content-Length", "15"}));
  EXPECT_EQ(outcome.body, "arrived via GET") << "a 302/303 after POST continues as GET";
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpBridge, RedirectOutsideTheListIsRefusedBeforeAnyConnection) {
  LoopbackServer target([](Exchange& exchange) { exchange.respond(200, "OK", {}, "leaked"); });
  struct Row {
    std::string location;
    std::string refused;  // the URL the message names
    const char* reason;
  };
  // Filled in only after both servers exist, because the locations contain their ports. The
  // handler captures the vector by reference and first reads it when a request comes in.
  std::vector<Row> rows;
  LoopbackServer origin([&](Exchange& exchange) {
    // The path carries the row number: "/2" gives index 2, the scheme-relative row.
    std::size_t index = std::stoul(exchange.request().target.substr(1));
    exchange.respond(301, "Moved Permanently", {{"Location", rows.at(index).location}});
  });
  const std::string port = std::to_string(target.port());
  const std::string own_port = std::to_string(origin.port());
  rows = {
      {"http://127.0.0.1:" + port + "/steal", "http://127.0.0.1:" + port + "/steal",
       "an IP literal"},
      {"https://localhost:" + port + "/x", "https://localhost:" + port + "/x",
       "https to localhost"},
      {"//127.0.0.1:" + port + "/rel", "http://127.0.0.1:" + port + "/rel",
       "scheme-relative, resolved against the current URL"},
      {"http://user@localhost:" + port + "/", "http://user@localhost:" + port + "/", "credentials"},
      {"http://vantrell.co/", "http://vantrell.co/", "plain http to the service"},
      // Same host and port as the origin: curl has the address already and resolves nothing, so
      // only the check of the Location header stands between it and a connection.
      {"https://localhost:" + own_port + "/tls", "https://localhost:" + own_port + "/tls",
       "https to the origin's own address"},
  };
  auto bridge = make_bridge();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Outcome outcome = fetch(*bridge, get(origin.url("/" + std::to_string(i))));
    EXPECT_FALSE(outcome.head) << rows[i].reason;
    EXPECT_EQ(outcome.head_error, "url not allowed on the configured scope: " + rows[i].refused)
        << rows[i].reason;
  }
  EXPECT_EQ(target.connections(), 0);
  EXPECT_THAT(target.requests(), IsEmpty());
  // The last row points back at origin, so target's counters cannot reveal a connection made for
  // it. An extra one would push origin's connections above its requests; fewer is fine, since
  // connections may be reused.
  EXPECT_LE(origin.connections(), static_cast<int>(origin.requests().size()))
      << "a connection that carried no request: the refused https one";
}

TEST(HttpBridge, TooManyRedirectsFailWithCurlsText) {
  LoopbackServer server([](Exchange& exchange) {
    // Each answer adds an "x" (/loop, /loopx, /loopxx), so every target is new and the chain ends
    // only at the redirect limit.
    exchange.respond(302, "Found", {{"Location", exchange.request().target + "x"}});
  });
  auto bridge = make_bridge();
  Outcome outcome = fetch(*bridge, get(server.url("/loop")));
  ASSERT_TRUE(outcome.head_error);
  EXPECT_THAT(*outcome.head_error, HasSubstr("20"));
  EXPECT_EQ(outcome.head_kind, FailureKind::kNone) << "an answer came: no outage to wait out";
  EXPECT_EQ(server.requests().size(), 21u) << "the first request and 20 redirects";
}

TEST(HttpBridge, ConnectionFailureCarriesCurlsTextAndSaysNoAnswerCame) {
  int closed_port;
  {
    // Lives just long enough to supply a port number; once the block ends, nothing of this test
    // listens there and connecting is refused.
    LoopbackServer gone([](Exchange&) {});
    closed_port = gone.port();
  }
  auto bridge = make_bridge();
  Outcome outcome = fetch(*bridge, get("http://localhost:" + std::to_string(closed_port) + "/"));
  ASSERT_TRUE(outcome.head_error);
  EXPECT_THAT(*outcome.head_error, HasSubstr("connect"));
  EXPECT_THAT(*outcome.head_error, HasSubstr(std::to_string(closed_port)));
  EXPECT_EQ(outcome.head_kind, FailureKind::kNoAnswer);
}

// A request that may not be sent is refused in send()'s own result, so the caller must check that
// result: no callback will follow to report the failure.
TEST(HttpBridge, RefusalsComeBackAtOnceWithoutCallbacks) {
  auto bridge = make_bridge();
  bool called = false;
  Handlers handlers;
  handlers.on_head = [&](Result<ResponseHead>) { called = true; };
  handlers.on_end = [&](std::optional<Error>) { called = true; };

  auto scheme = bridge->send(get("ftp://vantrell.co/x"), handlers);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().message, "scheme ftp not supported");
  auto scope = bridge->send(get("https://evil.example/"), handlers);
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().message,
            "url not allowed on the configured scope: https://evil.example/");
  EXPECT_FALSE(bridge->send(get("http://vantrell.co/"), handlers)) << "plain HTTP to the service";
  bridge.reset();  // the network thread has finished with anything it was given
  EXPECT_FALSE(called);
}

TEST(HttpBridge, DataUrlIsAnsweredWithoutNetworkAndHonoursPause) {
  auto bridge = make_bridge();
  std::string payload = pattern(200000);
  std::string encoded;
  // Taken as unsigned char so that the shift gives an index from 0 to 15; a negative char would
  // index before the table. The byte 0xAF becomes "%AF", so 200000 bytes make 600000 characters.
  for (unsigned char c : payload) {
    static const char* kHex = "0123456789ABCDEF";
    encoded += '%';
    encoded += kHex[c >> 4];
    encoded += kHex[c & 15];
  }
  Collector collector;
  auto id = bridge->send(get("data:application/octet-stream," + encoded),
                         collector.handlers([](const Outcome&) { return false; }));
  ASSERT_TRUE(id);
  int resumes = 0;
  while (!collector.finished()) {
    // Every piece pauses the body, so pieces and resumes go in step: after the first piece chunks
    // is 1 and resumes 0, and after one resume() the wait needs a second piece or the end.
    ASSERT_TRUE(
        collector.wait_until([&](const Outcome& o) { return o.ended || o.chunks > resumes; }));
    if (collector.finished()) break;
    resumes++;
    bridge->resume(*id);
  }
  Outcome outcome = collector.finish();
  ASSERT_TRUE(outcome.head);
  // No server is involved, so the bridge supplies the status and reason itself, and the only
  // header is the media type taken from the URL.
  EXPECT_EQ(outcome.head->status, 200);
  EXPECT_EQ(outcome.head->status_text, "OK");
  EXPECT_THAT(outcome.head->headers,
              ElementsAre(Header{"Content-Type", "application/octet-stream"}));
  EXPECT_TRUE(outcome.body == payload);
  // At least two resumes mean that the decoded payload was handed over in pieces and waited for
  // the caller, as a network body does.
  EXPECT_GT(resumes, 1);
}

}  // namespace
}  // namespace vantrell::bridge
