// The call channel and the bridge's calls, as any shell drives them, over a fake bridge whose
// requests the test answers by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/http_bridge.h"
#include "channel/bridge_calls.h"
#include "channel/call_channel.h"
#include "lib/commands.h"
#include "manual_loop.h"
#include "recorded_page.h"

namespace vantrell {
namespace {

constexpr std::string_view kOrigin = "vantrell://localhost";

using test_support::ManualLoop;

// Keeps what it is asked to send; the test plays the network through the handlers.
class FakeBridge final : public bridge::HttpBridge {
 public:
  Status check(const bridge::Request& request) const override {
    if (request.url.find("refused") != std::string::npos) {
      return fail("url not allowed on the configured scope: " + request.url);
    }
    return Unit{};
  }
  Result<bridge::RequestId> send(bridge::Request request, bridge::Handlers handlers) override {
    const bridge::RequestId id = next_id_++;
    sent.emplace(id, Sent{std::move(request), std::move(handlers)});
    return id;
  }
  void cancel(bridge::RequestId id) override { cancelled.push_back(id); }
  void resume(bridge::RequestId) override {}
  void open_cookie_jar(std::optional<bridge::CookieKey>) override {}
  void flush_cookies() override {}

  struct Sent {
    bridge::Request request;
    bridge::Handlers handlers;
  };
  std::map<bridge::RequestId, Sent> sent;
  std::vector<bridge::RequestId> cancelled;

 private:
  bridge::RequestId next_id_ = 100;
};

using Recorded = test_support::RecordedPage;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class Channel : public ::testing::Test {
 protected:
  Channel() { calls->register_calls(dispatcher); }

  IncomingCall call(std::string command, std::string_view body = {},
                    std::optional<std::uint64_t> rid = std::nullopt) {
    IncomingCall call;
    call.command = std::move(command);
    call.rid = rid;
    call.body = bytes_of(body);
    call.window_label = "main";
    call.page_origin = std::string(kOrigin);
    return call;
  }

  std::shared_ptr<Recorded> handle(IncomingCall incoming) {
    auto recorded = std::make_shared<Recorded>();
    channel.handle(std::move(incoming), recorded);
    loop.drain();
    return recorded;
  }

  // http_body for a request's next window, as large as the page asks (the largest by default).
  IncomingCall body_call(std::uint64_t rid,
                         std::optional<std::uint64_t> window = BodyStream::kMaxWindow) {
    IncomingCall incoming = call("http_body", "", rid);
    incoming.body_window = window;
    return incoming;
  }

  // http_create then http_send, as the platform layer does; returns the rid.
  std::uint64_t create(std::string url = "https://vantrell.co/api/files") {
    const auto created = handle(call(std::string(commands::kHttpCreate),
                                     R"({"method":"POST","url":")" + url + R"(","headers":[]})"));
    return Json::parse(created->only_answer())["rid"].get<std::uint64_t>();
  }

  ManualLoop loop;
  FakeBridge bridge;
  // The files the user handed over, as the host's registry would name them.
  std::map<std::string, bridge::FilePart> handed;
  std::unique_ptr<BridgeCalls> calls = std::make_unique<BridgeCalls>(
      bridge, loop.poster(), [this](const Json& reference) -> Result<bridge::FilePart> {
        const auto it = handed.find(reference.dump());
        if (it == handed.end()) return fail("not a file handed to the program");
        return it->second;
      });
  CallDispatcher dispatcher;
  PermissionGrant grant{
      "main", std::string(kOrigin),
      std::set<std::string>(std::begin(commands::kAll), std::end(commands::kAll))};
  CallChannel channel{grant, dispatcher, calls.get()};
};

TEST(CallPaths, CommandAndRequestIdComeFromThePathAndQuery) {
  EXPECT_EQ(call_command("/ipc/http_send"), "http_send");
  EXPECT_EQ(call_command("/ipc/"), "");
  EXPECT_EQ(call_command("/index.html"), std::nullopt);
  EXPECT_EQ(call_command("/assets/ipc/x"), std::nullopt);

  const struct {
    const char* url;
    std::optional<std::uint64_t> rid;
    const char* why;
  } rows[] = {
      {"vantrell://localhost/ipc/http_send?rid=7", 7, "plain"},
      {"vantrell://localhost/ipc/http_send?rid=18446744073709551615", UINT64_MAX, "largest"},
      {"vantrell://localhost/ipc/http_send?rid=7&x=1", 7, "more parameters after"},
      {"vantrell://localhost/ipc/http_send", std::nullopt, "no query"},
      {"vantrell://localhost/ipc/http_send?rid=", std::nullopt, "empty"},
      {"vantrell://localhost/ipc/http_send?rid=-1", std::nullopt, "negative"},
      {"vantrell://localhost/ipc/http_send?rid=7x", std::nullopt, "trailing junk"},
      {"vantrell://localhost/ipc/http_send?rid=18446744073709551616", std::nullopt, "too large"},
  };
  for (const auto& row : rows) EXPECT_EQ(call_rid(row.url), row.rid) << row.why;

  const struct {
    const char* url;
    std::optional<std::uint64_t> window;
    const char* why;
  } windows[] = {
      {"vantrell://localhost/ipc/http_body?rid=7&max=4194304", 4194304, "a window"},
      {"vantrell://localhost/ipc/http_body?rid=7", std::nullopt, "none: refused later"},
      {"vantrell://localhost/ipc/http_body?rid=7&max=18446744073709551615", UINT64_MAX,
       "the largest number: refused later"},
      {"vantrell://localhost/ipc/http_body?rid=7&max=18446744073709551616", 0,
       "too large a number: refused later"},
      {"vantrell://localhost/ipc/http_body?rid=7&max=", 0, "empty: refused later"},
      {"vantrell://localhost/ipc/http_body?rid=7&max=4k", 0, "not a number: refused later"},
      {"vantrell://localhost/ipc/http_body?rid=7&max=-1", 0, "negative: refused later"},
  };
  for (const auto& row : windows) EXPECT_EQ(call_body_window(row.url), row.window) << row.why;
}

TEST_F(Channel, RefusesCallersAndCallsItCannotTake) {
  const auto from = [&](std::string label, std::string origin, std::string command) {
    IncomingCall incoming = call(std::move(command), "{}", 1);
    incoming.window_label = std::move(label);
    incoming.page_origin = std::move(origin);
    return handle(std::move(incoming))->only_answer();
  };
  const std::string not_ours =
      "refused: calls are accepted only from the main window's own content";
  EXPECT_EQ(from("", std::string(kOrigin), "http_create"), not_ours) << "another web view";
  EXPECT_EQ(from("main", "https://evil.example", "http_create"), not_ours) << "a remote page";
  EXPECT_EQ(from("main", std::string(kOrigin), "shell_execute"),
            "refused: command shell_execute not found");
  EXPECT_EQ(handle(call("http_send", ""))->only_answer(), "refused: invalid args `rid`: missing");
  EXPECT_EQ(handle(call("http_body", ""))->only_answer(), "refused: invalid args `rid`: missing");
  EXPECT_EQ(handle(call("http_send", "", 42))->only_answer(), "refused: request 42 not found");
  EXPECT_EQ(handle(call("http_create", "not json"))->only_answer(),
            "refused: invalid args for command http_create: not a JSON object");
  EXPECT_EQ(handle(call("http_create", R"({"method":"GET","url":"https://refused.example/"})"))
                ->only_answer(),
            "refused: url not allowed on the configured scope: https://refused.example/");
  EXPECT_TRUE(bridge.sent.empty()) << "nothing refused reached the bridge";

  CallChannel without_bridge{grant, dispatcher, nullptr};
  auto recorded = std::make_shared<Recorded>();
  without_bridge.handle(call("http_send", "", 1), recorded);
  EXPECT_EQ(recorded->only_answer(), "refused: no HTTP bridge");
}

// The body of a send travels as raw bytes beside the call; a send with no body at all differs
// from one with an empty body (a POST without one goes out with Content-Length 0).
TEST_F(Channel, SendCarriesTheBodyBytesOrNoneAtAll) {
  const std::string binary("\x00\xff{\"not\":\"json\"}", 16);
  const std::uint64_t with_bytes = create();
  handle(call("http_send", binary, with_bytes));
  const std::uint64_t empty = create();
  handle(call("http_send", "", empty));
  const std::uint64_t none = create();
  IncomingCall bodiless = call("http_send", "", none);
  bodiless.no_body = true;
  handle(std::move(bodiless));

  ASSERT_EQ(bridge.sent.size(), 3u);
  auto it = bridge.sent.begin();
  EXPECT_EQ(it->second.request.method, "POST");
  EXPECT_EQ(it->second.request.url, "https://vantrell.co/api/files");
  EXPECT_EQ(it->second.request.body, bytes_of(binary));
  EXPECT_EQ((++it)->second.request.body, std::vector<std::uint8_t>{});
  EXPECT_EQ((++it)->second.request.body, std::nullopt);

  EXPECT_EQ(handle(call("http_send", "", with_bytes))->only_answer(),
            "refused: request " + std::to_string(with_bytes) + " not found")
      << "a request is sent once";
}

TEST_F(Channel, PartsNameHandedFilesOrRefuseTheSendAndLeaveTheRequestToBeSentAsBytes) {
  handed[R"({"id":4})"] = bridge::FilePart{"/home/d/scan.png", 9, {}};
  const std::uint64_t rid = create();
  handle(call("http_send_parts",
              R"({"parts":[{"text":"--b\r\nhead é\r\n"},{"file":{"id":4}},{"text":"--b--"}]})",
              rid));
  ASSERT_EQ(bridge.sent.size(), 1u);
  const auto& parts = *bridge.sent.begin()->second.request.body_parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(std::get<bridge::BytesPart>(parts[0]).bytes, bytes_of("--b\r\nhead é\r\n"));
  EXPECT_EQ(std::get<bridge::FilePart>(parts[1]).path, "/home/d/scan.png");
  EXPECT_EQ(std::get<bridge::BytesPart>(parts[2]).bytes, bytes_of("--b--"));
  EXPECT_EQ(bridge.sent.begin()->second.request.body, std::nullopt);

  const std::uint64_t unknown = create();
  for (const char* parts_json : {R"({"parts":[{"file":{"id":5}}]})", R"({"parts":[{"bytes":1}]})",
                                 R"({"parts":"x"})", "not json"}) {
    EXPECT_NE(handle(call("http_send_parts", parts_json, unknown))->only_answer().find("refused: "),
              std::string::npos)
        << parts_json;
  }
  // Still unsent: the page sends the bytes instead.
  handle(call("http_send", "bytes", unknown));
  ASSERT_EQ(bridge.sent.size(), 2u);
  EXPECT_EQ(std::prev(bridge.sent.end())->second.request.body, bytes_of("bytes"));
}

// JSON of exactly `length` bytes: `before`, a run of spaces, then `after`.
std::string padded(std::size_t length, const std::string& before, const std::string& after) {
  return before + std::string(length - before.size() - after.size(), ' ') + after;
}

// Arguments are parsed on the window's thread: past the bound they are refused unread, and a
// refused form's request stays unsent for its bytes.
TEST_F(Channel, ArgumentsLongerThanTheBoundAreRefusedBeforeTheyAreParsed) {
  const std::string create_args = R"({"method":"POST","url":"https://vantrell.co/api/files"})";
  const std::string too_long = "more than " + std::to_string(kMaxCallArgumentBytes) + " bytes";
  EXPECT_EQ(handle(call("http_create", padded(kMaxCallArgumentBytes + 1, create_args, "")))
                ->only_answer(),
            "refused: invalid args for command http_create: " + too_long);
  const auto at_bound =
      handle(call("http_create", padded(kMaxCallArgumentBytes, create_args, "")))->only_answer();
  ASSERT_TRUE(Json::parse(at_bound).contains("rid")) << at_bound;

  const std::uint64_t rid = create();
  const std::string parts_before = R"({"parts":[{"text":"--b--"})";
  EXPECT_EQ(
      handle(call("http_send_parts", padded(kMaxCallArgumentBytes + 1, parts_before, "]}"), rid))
          ->only_answer(),
      "refused: invalid args `parts`: " + too_long);
  handle(call("http_send", "bytes", rid));
  ASSERT_EQ(bridge.sent.size(), 1u) << "the page sends the form as bytes instead";
  EXPECT_EQ(bridge.sent.begin()->second.request.body, bytes_of("bytes"));

  const std::uint64_t parts_at_bound = create();
  handle(
      call("http_send_parts", padded(kMaxCallArgumentBytes, parts_before, "]}"), parts_at_bound));
  ASSERT_EQ(bridge.sent.size(), 2u);
  EXPECT_EQ(std::prev(bridge.sent.end())->second.request.body_parts->size(), 1u);
}

TEST_F(Channel, TheHeadAnswersTheSendAndTheBodyStreamsToTheReader) {
  const std::uint64_t rid = create();
  auto sent = std::make_shared<Recorded>();
  channel.handle(call("http_send", "x", rid), sent);
  EXPECT_TRUE(sent->answers.empty()) << "the send waits for the head";

  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  bridge::ResponseHead head{
      201, "Created", "https://vantrell.co/api/files", {{"set-cookie", "a=b"}}};
  network.on_head(head);
  loop.drain();
  EXPECT_EQ(
      Json::parse(sent->only_answer()),
      Json::parse(R"({"status":201,"statusText":"Created","url":"https://vantrell.co/api/files",
                            "headers":[["set-cookie","a=b"]]})"));

  auto body = handle(body_call(rid));
  ASSERT_TRUE(body->body) << body->only_answer();
  const std::string text = "{\"id\":\"f1\"}";
  network.on_chunk(bytes_of(text));
  network.on_end(std::nullopt);
  std::string read;
  bool ended = false;
  while (!ended) {
    body->body->read(64, [&](BodyStream::Piece piece) {
      read.append(piece.bytes.begin(), piece.bytes.end());
      ended = piece.end;
    });
    loop.drain();
  }
  EXPECT_EQ(read, text);
  body->finished(std::nullopt);
  EXPECT_EQ(handle(body_call(rid))->only_answer(),
            "refused: response body of request " + std::to_string(rid) + " not available");
  EXPECT_EQ(
      handle(call("http_body_error", R"({"rid":)" + std::to_string(rid) + "}"))->only_answer(),
      "null");
}

TEST_F(Channel, AFailedBodyLeavesItsReasonForTheReaderAndStopsTheRequest) {
  const std::uint64_t rid = create();
  handle(call("http_send", "", rid));
  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  network.on_head(bridge::ResponseHead{200, "OK", "https://vantrell.co/api/files", {}});
  loop.drain();
  auto body = handle(body_call(rid));
  ASSERT_TRUE(body->finished);

  body->finished(std::string("connection reset by peer"));
  EXPECT_EQ(bridge.cancelled, (std::vector<bridge::RequestId>{bridge.sent.begin()->first}));
  const std::string args = R"({"rid":)" + std::to_string(rid) + "}";
  EXPECT_EQ(handle(call("http_body_error", args))->only_answer(), "\"connection reset by peer\"");
  EXPECT_EQ(handle(call("http_body_error", args))->only_answer(), "null") << "told once";
}

TEST_F(Channel, CancelStopsASentRequestAndForgetsIt) {
  const std::uint64_t rid = create();
  handle(call("http_send", "", rid));
  const std::string args = R"({"rid":)" + std::to_string(rid) + "}";
  EXPECT_EQ(handle(call("http_cancel", args))->only_answer(), "null");
  EXPECT_EQ(bridge.cancelled.size(), 1u);
  EXPECT_EQ(handle(body_call(rid))->only_answer(),
            "refused: response body of request " + std::to_string(rid) + " not available");
  EXPECT_EQ(handle(call("http_cancel", args))->only_answer(), "null") << "cancelling twice is fine";
}

// The page reads a body window after window; each window ends as a whole body would, and the
// request waits between windows for the page to ask again.
class Windows : public Channel {
 protected:
  // A sent request with its head answered; the test plays its body through `network()`.
  std::uint64_t sent() {
    const std::uint64_t rid = create();
    handle(call("http_send", "", rid));
    network().on_head(bridge::ResponseHead{200, "OK", "https://vantrell.co/api/files/f1", {}});
    loop.drain();
    return rid;
  }
  bridge::Handlers& network() { return std::prev(bridge.sent.end())->second.handlers; }

  struct Window {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;
  };
  // Asks for a window and reads it as the web view's stream does, handing the body's network
  // side `feed` whenever the reader waits. Ends the window as the stream would.
  Window read_window(
      std::uint64_t rid, std::optional<std::uint64_t> window,
      const std::function<void()>& feed = [] {}) {
    auto page = handle(body_call(rid, window));
    EXPECT_TRUE(page->body) << page->only_answer();
    if (!page->body) return {};
    Window got;
    for (bool over = false; !over;) {
      bool answered = false;
      page->body->read(700, [&](BodyStream::Piece piece) {
        answered = true;
        got.bytes.insert(got.bytes.end(), piece.bytes.begin(), piece.bytes.end());
        over = piece.end;
        got.error = piece.error;
      });
      loop.drain();
      if (!answered) feed();
      loop.drain();
    }
    page->finished(got.error);
    return got;
  }

  std::string refusal(std::uint64_t rid) {
    return "refused: response body of request " + std::to_string(rid) + " not available";
  }
  std::string body_error(std::uint64_t rid) {
    return handle(call("http_body_error", R"({"rid":)" + std::to_string(rid) + "}"))->only_answer();
  }
};

std::vector<std::uint8_t> numbered(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST_F(Windows, ABodyArrivesWholeAndInOrderWindowAfterWindow) {
  const struct {
    std::size_t body;
    std::optional<std::uint64_t> window;
    std::vector<std::size_t> windows;
    const char* why;
  } rows[] = {
      {5500, 1000, {1000, 1000, 1000, 1000, 1000, 500}, "more than several windows"},
      {3000, 1000, {1000, 1000, 1000, 0}, "ends on a window's edge: one more, empty, window"},
      {0, 1000, {0}, "an empty body"},
      {BodyStream::kMaxWindow + 5500,
       BodyStream::kMaxWindow,
       {BodyStream::kMaxWindow, 5500},
       "the largest window"},
  };
  for (const auto& row : rows) {
    const std::uint64_t rid = sent();
    // The network brings the body in pieces that straddle the windows' edges.
    const std::vector<std::uint8_t> body = numbered(row.body);
    std::size_t pushed = 0;
    const auto feed = [&] {
      const std::size_t n = std::min<std::size_t>(777, body.size() - pushed);
      if (n > 0) network().on_chunk(std::span(body).subspan(pushed, n));
      pushed += n;
      if (pushed == body.size()) network().on_end(std::nullopt);
    };
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> all;
    for (;;) {
      const Window got = read_window(rid, row.window, feed);
      EXPECT_FALSE(got.error) << row.why << ": " << *got.error;
      sizes.push_back(got.bytes.size());
      all.insert(all.end(), got.bytes.begin(), got.bytes.end());
      if (!row.window || got.bytes.size() < *row.window || sizes.size() > 10) break;
    }
    EXPECT_EQ(sizes, row.windows) << row.why;
    EXPECT_EQ(all, body) << row.why;
    EXPECT_EQ(handle(body_call(rid, row.window))->only_answer(), refusal(rid))
        << row.why << ": a body that is over is forgotten";
    EXPECT_EQ(body_error(rid), "null") << row.why;
  }
}

TEST_F(Windows, AFailureInALaterWindowBreaksItAndLeavesItsReason) {
  const std::uint64_t rid = sent();
  network().on_chunk(numbered(1500));
  EXPECT_EQ(read_window(rid, 1000).bytes, numbered(1000));
  EXPECT_TRUE(bridge.cancelled.empty()) << "a full window leaves the request running";

  network().on_end(std::string("Connection reset by peer"));
  const Window second = read_window(rid, 1000);
  EXPECT_EQ(second.bytes.size(), 500u);
  EXPECT_EQ(second.error, "Connection reset by peer");
  EXPECT_EQ(body_error(rid), "\"Connection reset by peer\"");
  EXPECT_EQ(handle(body_call(rid, 1000))->only_answer(), refusal(rid));
}

TEST_F(Windows, CancelBetweenOrDuringWindowsStopsTheRequest) {
  const std::string cancelled = "request cancelled";
  for (const bool during : {false, true}) {
    const std::uint64_t rid = sent();
    const bridge::RequestId id = std::prev(bridge.sent.end())->first;
    network().on_chunk(numbered(1500));
    EXPECT_EQ(read_window(rid, 1000).bytes.size(), 1000u);
    if (during) {
      // The page stops reading the second window: the web view closes the stream.
      auto page = handle(body_call(rid, 1000));
      ASSERT_TRUE(page->body);
      page->finished(cancelled);
    } else {
      EXPECT_EQ(
          handle(call("http_cancel", R"({"rid":)" + std::to_string(rid) + "}"))->only_answer(),
          "null");
    }
    EXPECT_EQ(bridge.cancelled.back(), id) << (during ? "during" : "between");
    EXPECT_EQ(handle(body_call(rid, 1000))->only_answer(), refusal(rid));
  }
}

TEST_F(Windows, AWindowIsRefusedWhileOneIsRead) {
  const std::uint64_t rid = sent();
  network().on_chunk(numbered(1500));
  auto first = handle(body_call(rid, 1000));
  ASSERT_TRUE(first->body);
  EXPECT_EQ(handle(body_call(rid, 1000))->only_answer(), refusal(rid)) << "one being read";
  EXPECT_TRUE(bridge.cancelled.empty()) << "a refused window leaves the request alone";
}

// The web view takes as much of a body as its window allows into the host's memory, read by the
// page or not: a window is never unbounded nor larger than the stream holds.
TEST_F(Windows, AWindowMustBeNamedAndNoLargerThanTheStreamHolds) {
  const std::string out_of_range =
      "refused: invalid args `max`: expected a number of bytes from 1 to " +
      std::to_string(BodyStream::kMaxWindow);
  const struct {
    std::optional<std::uint64_t> window;
    std::string answer;
    const char* why;
  } rows[] = {
      {std::nullopt, "refused: invalid args `max`: missing", "none: it would be the whole body"},
      {0, out_of_range, "nothing, or not a number"},
      {BodyStream::kMaxWindow + 1, out_of_range, "one byte more than the largest"},
      {UINT64_MAX, out_of_range, "the largest number the URL can hold"},
  };
  const std::uint64_t rid = sent();
  network().on_chunk(numbered(1500));
  for (const auto& row : rows) {
    EXPECT_EQ(handle(body_call(rid, row.window))->only_answer(), row.answer) << row.why;
  }
  EXPECT_TRUE(bridge.cancelled.empty()) << "a refused window leaves the request alone";
  EXPECT_EQ(read_window(rid, 1000).bytes, numbered(1000)) << "and its body to be read";
}

// WebKit may drop a body stream after the program's services are gone at exit.
TEST_F(Channel, AReaderThatStopsAfterTheCallsAreGoneTouchesNothing) {
  const std::uint64_t rid = create();
  handle(call("http_send", "", rid));
  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  network.on_head(bridge::ResponseHead{200, "OK", "https://vantrell.co/", {}});
  loop.drain();
  auto body = handle(body_call(rid));
  ASSERT_TRUE(body->finished);
  calls.reset();
  body->finished(std::string("request cancelled"));
  EXPECT_TRUE(bridge.cancelled.empty());
}

}  // namespace
}  // namespace vantrell
