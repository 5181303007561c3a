// The call channel and the bridge's calls, as any shell drives them, over a fake bridge whose
// requests the test answers by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  Result<bridge::RequestId> send(bridge::Request request, bridge::Handlers handlers) override {
    if (request.url.find("refused") != std::string::npos) {
      return fail("url not allowed on the configured scope: " + request.url);
    }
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

// A request as the page frames it: the body's bytes, the JSON header, the header's length.
std::string frame(const std::string& header, std::string_view body = {}) {
  std::string framed(body);
  framed += header;
  for (int shift = 0; shift < 32; shift += 8) {
    framed.push_back(static_cast<char>((header.size() >> shift) & 0xff));
  }
  return framed;
}

constexpr std::string_view kUrl = "https://vantrell.co/api/files";

// A file the user handed over.
platform::ChosenFile scan() {
  platform::ChosenFile file;
  file.path = "/home/d/scan.png";
  file.size = 9;
  return file;
}

// The JSON header of a POST to kUrl with a body of `kind`, and any more members.
std::string header(std::string_view kind, std::string_view more = "") {
  return R"({"method":"POST","url":")" + std::string(kUrl) +
         R"(","headers":[["X-A","1"]],"body":")" + std::string(kind) + "\"" + std::string(more) +
         "}";
}

// What the page reads from a streamed answer.
struct Read {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> error;
  std::optional<Error> failure;  // the same, whole, as the web view hands it back
};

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

  // http_request with a framed request and the window the page asks for (the largest by default).
  IncomingCall request_call(std::uint64_t rid, std::string framed,
                            std::optional<std::uint64_t> window = BodyStream::kMaxWindow) {
    IncomingCall incoming = call("http_request", framed, rid);
    incoming.body_window = window;
    return incoming;
  }

  // http_body for a request's next window, as large as the page asks (the largest by default).
  IncomingCall body_call(std::uint64_t rid,
                         std::optional<std::uint64_t> window = BodyStream::kMaxWindow) {
    IncomingCall incoming = call("http_body", "", rid);
    incoming.body_window = window;
    return incoming;
  }

  std::string cancel(std::uint64_t rid) {
    return handle(call("http_cancel", R"({"rid":)" + std::to_string(rid) + "}"))->only_answer();
  }

  // Reads a streamed answer as the web view's stream does, handing the body's network side `feed`
  // whenever the reader waits, and ends it as the stream would.
  Read read_all(
      Recorded& page, const std::function<void()>& feed = [] {}) {
    EXPECT_TRUE(page.body) << page.only_answer();
    if (!page.body) return {};
    Read got;
    for (bool over = false; !over;) {
      bool answered = false;
      page.body->read(700, [&](BodyStream::Piece piece) {
        answered = true;
        got.bytes.insert(got.bytes.end(), piece.bytes.begin(), piece.bytes.end());
        over = piece.end;
        if (piece.error) got.error = piece.error->message;
        got.failure = piece.error;
      });
      loop.drain();
      if (!answered) feed();
      loop.drain();
    }
    page.finished(got.failure);
    return got;
  }

  // An answer to http_request split as the page splits it: the head, then the window's bytes.
  struct Answer {
    Json head;
    std::vector<std::uint8_t> window;
    std::optional<std::string> error;
  };
  Answer answer_of(
      Recorded& page, const std::function<void()>& feed = [] {}) {
    Read read = read_all(page, feed);
    EXPECT_GE(read.bytes.size(), 4u);
    if (read.bytes.size() < 4) return {};
    const std::size_t length = read.bytes[0] | read.bytes[1] << 8 | read.bytes[2] << 16 |
                               static_cast<std::size_t>(read.bytes[3]) << 24;
    EXPECT_LE(4 + length, read.bytes.size());
    const auto body = read.bytes.begin() + 4 + static_cast<std::ptrdiff_t>(length);
    return {Json::parse(read.bytes.begin() + 4, body), {body, read.bytes.end()}, read.error};
  }

  ManualLoop loop;
  FakeBridge bridge;
  // The files the user handed over, as the host's registry would name them.
  std::map<std::string, platform::ChosenFile> handed;
  // The time as the bridge's calls see it; the test moves it on.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::unique_ptr<BridgeCalls> calls = std::make_unique<BridgeCalls>(
      bridge, loop.poster(),
      [this](const Json& reference) -> Result<std::optional<platform::ChosenFile>> {
        if (!reference.is_object()) return fail("invalid args `file`: expected an id");
        const auto it = handed.find(reference.dump());
        if (it == handed.end()) return std::optional<platform::ChosenFile>();
        return std::optional(it->second);
      },
      [this] { return now; });
  CallDispatcher dispatcher;
  PermissionGrant grant{"main", std::string(kOrigin)};
  CallChannel channel{grant, dispatcher};
};

TEST(CallPaths, CommandAndRequestIdComeFromThePathAndQuery) {
  EXPECT_EQ(call_command("/ipc/http_request"), "http_request");
  EXPECT_EQ(call_command("/ipc/"), "");
  EXPECT_EQ(call_command("/index.html"), std::nullopt);
  EXPECT_EQ(call_command("/assets/ipc/x"), std::nullopt);

  const struct {
    const char* url;
    std::optional<std::uint64_t> rid;
    const char* why;
  } rows[] = {
      {"vantrell://localhost/ipc/http_request?rid=7", 7, "plain"},
      {"vantrell://localhost/ipc/http_request?rid=9007199254740991", 9007199254740991,
       "the largest number a page counts exactly"},
      {"vantrell://localhost/ipc/http_request?rid=18446744073709551615", UINT64_MAX, "largest"},
      {"vantrell://localhost/ipc/http_request?rid=7&max=1", 7, "more parameters after"},
      {"vantrell://localhost/ipc/http_request", std::nullopt, "no query"},
      {"vantrell://localhost/ipc/http_request?rid=", std::nullopt, "empty"},
      {"vantrell://localhost/ipc/http_request?rid=-1", std::nullopt, "negative"},
      {"vantrell://localhost/ipc/http_request?rid=7x", std::nullopt, "trailing junk"},
      {"vantrell://localhost/ipc/http_request?rid=18446744073709551616", std::nullopt, "too large"},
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

// The channel routes by what the dispatcher holds under a name, whatever the name: a raw call gets
// its number, window and bytes unread and of any length; a JSON call's arguments stay bounded.
TEST(CallRouting, RawCallsGetTheirBytesAsTheyCameAndJsonCallsStayBounded) {
  std::vector<RawCall> raw_calls;
  CallDispatcher dispatcher;
  dispatcher.add_raw("take_bytes", [&](RawCall call, std::shared_ptr<CallResponder> responder) {
    raw_calls.push_back(call);
    responder->answer(Json("taken"));
  });
  dispatcher.add("echo", [](const Json& args, Reply reply) { reply(args); });
  const PermissionGrant grant{"main", std::string(kOrigin)};
  const CallChannel channel{grant, dispatcher};
  const auto handle = [&](std::string command, std::vector<std::uint8_t> body,
                          std::optional<std::uint64_t> rid, std::string origin = {}) {
    IncomingCall call;
    call.command = std::move(command);
    call.rid = rid;
    call.body_window = 4096;
    call.body = std::move(body);
    call.window_label = "main";
    call.page_origin = origin.empty() ? std::string(kOrigin) : std::move(origin);
    auto recorded = std::make_shared<Recorded>();
    channel.handle(std::move(call), recorded);
    return recorded->only_answer();
  };
  const std::vector<std::uint8_t> long_body(kMaxCallArgumentBytes + 1, '{');

  EXPECT_EQ(handle("take_bytes", long_body, 7), R"("taken")");
  ASSERT_EQ(raw_calls.size(), 1u);
  EXPECT_EQ(raw_calls[0].rid, 7u);
  EXPECT_EQ(raw_calls[0].body_window, 4096u);
  EXPECT_EQ(raw_calls[0].body, long_body) << "the bytes are the handler's to read";

  EXPECT_EQ(handle("take_bytes", {}, std::nullopt), "refused: invalid args `rid`: missing");
  EXPECT_EQ(handle("take_bytes", {}, 8, "https://evil.example"),
            "refused: calls are accepted only from the main window's own content")
      << "the grant admits a raw call first";
  EXPECT_EQ(raw_calls.size(), 1u) << "no refused call reached the handler";

  EXPECT_EQ(handle("echo", bytes_of(R"({"a":1})"), std::nullopt), R"({"a":1})");
  EXPECT_EQ(handle("echo", long_body, 1),
            "refused: invalid args for command echo: more than 1048576 bytes");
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
  EXPECT_EQ(from("", std::string(kOrigin), "http_request"), not_ours) << "another web view";
  EXPECT_EQ(from("main", "https://evil.example", "http_request"), not_ours) << "a remote page";
  EXPECT_EQ(from("main", std::string(kOrigin), "shell_execute"),
            "refused: command shell_execute not found");
  IncomingCall without_rid = request_call(1, frame(header("none")));
  without_rid.rid.reset();
  EXPECT_EQ(handle(std::move(without_rid))->only_answer(), "refused: invalid args `rid`: missing");
  EXPECT_EQ(handle(call("http_body", ""))->only_answer(), "refused: invalid args `rid`: missing");
  EXPECT_EQ(handle(request_call(1, frame(R"({"method":"GET","url":"https://refused.example/",)"
                                         R"("body":"none"})")))
                ->only_answer(),
            "refused: url not allowed on the configured scope: https://refused.example/");
  EXPECT_TRUE(bridge.sent.empty()) << "nothing refused reached the bridge";

  // A host that registered no bridge refuses its calls as it refuses any name it does not know.
  const CallDispatcher without_bridge;
  const CallChannel channel_without_bridge{grant, without_bridge};
  auto recorded = std::make_shared<Recorded>();
  channel_without_bridge.handle(request_call(1, frame(header("none"))), recorded);
  EXPECT_EQ(recorded->only_answer(), "refused: command http_request not found");
}

// The body travels as raw bytes ahead of the header; a request with no body at all differs from
// one with an empty body (a POST without one goes out with Content-Length 0).
TEST_F(Channel, ARequestCarriesItsBodyAsBytesOrNoneAtAll) {
  // Bytes that look like a header and its length: only the frame's last four bytes count.
  const std::string binary = "\x00\xff{\"body\":\"none\"}" + frame("{}");
  handle(request_call(1, frame(header("bytes"), binary)));
  handle(request_call(2, frame(header("bytes"))));
  handle(request_call(3, frame(header("none"))));

  ASSERT_EQ(bridge.sent.size(), 3u);
  auto it = bridge.sent.begin();
  EXPECT_EQ(it->second.request.method, "POST");
  EXPECT_EQ(it->second.request.url, kUrl);
  EXPECT_EQ(it->second.request.headers, (std::vector<bridge::Header>{{"X-A", "1"}}));
  EXPECT_EQ(it->second.request.body, bytes_of(binary));
  EXPECT_EQ((++it)->second.request.body, std::vector<std::uint8_t>{});
  EXPECT_EQ(it->second.request.body_parts, std::nullopt);
  EXPECT_EQ((++it)->second.request.body, std::nullopt);
  EXPECT_EQ(it->second.request.body_parts, std::nullopt);
}

TEST_F(Channel, PartsNameHandedFilesWhichGoFromDisk) {
  handed[R"({"id":4})"] = scan();
  handle(request_call(
      1, frame(header("parts", R"(,"parts":[{"text":"--b\r\nhead é\r\n"},{"file":{"id":4}},)"
                               R"({"text":"--b--"}])"))));
  ASSERT_EQ(bridge.sent.size(), 1u);
  const auto& parts = *bridge.sent.begin()->second.request.body_parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(std::get<bridge::BytesPart>(parts[0]).bytes, bytes_of("--b\r\nhead é\r\n"));
  EXPECT_EQ(std::get<platform::ChosenFile>(parts[1]).path, "/home/d/scan.png");
  EXPECT_EQ(std::get<bridge::BytesPart>(parts[2]).bytes, bytes_of("--b--"));
  EXPECT_EQ(bridge.sent.begin()->second.request.body, std::nullopt);
}

// A part that names a file the program does not hold is a decision, not a failure: the answer
// says to send the bytes, nothing goes out, and the number is free for the bytes.
TEST_F(Channel, PartsNamingAFileTheProgramLacksAreAnsweredWithSendAsBytes) {
  handed[R"({"id":4})"] = scan();
  const std::string parts = R"(,"parts":[{"text":"--b"},{"file":{"id":4}},{"file":{"id":5}}])";
  auto first = handle(request_call(8, frame(header("parts", parts))));
  const Answer answer = answer_of(*first);
  EXPECT_EQ(answer.head, Json::parse(R"({"sendAsBytes":true})"));
  EXPECT_TRUE(answer.window.empty());
  EXPECT_FALSE(answer.error);
  EXPECT_TRUE(bridge.sent.empty()) << "nothing sent, no file opened";

  auto second = handle(request_call(8, frame(header("bytes"), "the form's bytes")));
  ASSERT_EQ(bridge.sent.size(), 1u);
  EXPECT_EQ(bridge.sent.begin()->second.request.body, bytes_of("the form's bytes"));
  // The web view lets go of the first answer only now: that touches the request that took its
  // number after it.
  first->finished(fail(FailureKind::kCancelled));
  EXPECT_TRUE(bridge.cancelled.empty());
  bridge.sent.begin()->second.handlers.on_head(bridge::ResponseHead{201, "Created", "", {}});
  loop.drain();
  bridge.sent.begin()->second.handlers.on_end(std::nullopt);
  EXPECT_EQ(answer_of(*second).head["status"], 201);
}

// JSON of exactly `length` bytes: `before`, a run of spaces, then `after`.
std::string padded(std::size_t length, const std::string& before, const std::string& after) {
  return before + std::string(length - before.size() - after.size(), ' ') + after;
}

TEST_F(Channel, AFrameThatDoesNotAddUpIsRefusedAndSendsNothing) {
  const std::string length_only = frame("");
  std::string longer_than_frame = frame(header("none"));
  longer_than_frame.erase(0, 1);
  const std::string too_long = "refused: invalid request frame: a header of more than " +
                               std::to_string(kMaxCallArgumentBytes) + " bytes";
  const std::string kind = R"(refused: invalid args `body`: expected "none", "bytes" or "parts")";
  const struct {
    std::string framed;
    std::string answer;
    const char* why;
  } rows[] = {
      {"", "refused: invalid request frame: shorter than its header's length", "empty"},
      {"\x03", "refused: invalid request frame: shorter than its header's length",
       "part of a length"},
      {longer_than_frame, "refused: invalid request frame: a header longer than the frame",
       "a header cut short"},
      {std::string("{}\xff\xff\xff\x7f", 6), too_long, "a length past the bound"},
      {frame(padded(kMaxCallArgumentBytes + 1, header("none"), "")), too_long,
       "a header one byte past the bound, unread"},
      {length_only, "refused: invalid request frame: the header is not a JSON object",
       "an empty header"},
      {frame("[1]"), "refused: invalid request frame: the header is not a JSON object",
       "a header that is no object"},
      {frame(R"({"method":"GET"})"), "refused: invalid args `url`: missing or of the wrong type",
       "no URL"},
      {frame(header("bytes").replace(header("bytes").find(R"([["X-A","1"]])"), 13, R"(["X-A"])")),
       "refused: invalid args `headers`: expected a list of pairs", "a header without a value"},
      {frame(R"({"method":"GET","url":"https://vantrell.co/"})"),
       "refused: invalid args `body`: missing or of the wrong type", "no body kind"},
      {frame(header("form")), kind, "an unknown body kind"},
      {frame(header("none"), "x"),
       "refused: invalid request frame: bytes before the header of a body of kind none",
       "bytes with no body"},
      {frame(header("parts", R"(,"parts":[])"), "x"),
       "refused: invalid request frame: bytes before the header of a body of kind parts",
       "bytes besides parts"},
      {frame(header("parts")), "refused: invalid args `parts`: expected a list", "no parts"},
      {frame(header("parts", R"(,"parts":[{"bytes":1}])")),
       "refused: invalid args `parts`: each part is a text or a file", "a part of neither kind"},
      {frame(header("parts", R"(,"parts":[{"file":7}])")),
       "refused: invalid args `file`: expected an id", "a file reference that is none"},
  };
  std::uint64_t rid = 1;
  for (const auto& row : rows) {
    EXPECT_EQ(handle(request_call(rid++, row.framed))->only_answer(), row.answer) << row.why;
  }
  EXPECT_TRUE(bridge.sent.empty());

  // At the bound the header is read; the numbers of the refused requests were never taken.
  handle(request_call(1, frame(padded(kMaxCallArgumentBytes, header("none"), ""))));
  EXPECT_EQ(bridge.sent.size(), 1u);
}

TEST_F(Channel, TheAnswerIsTheHeadThenTheBodysFirstWindow) {
  auto page = std::make_shared<Recorded>();
  channel.handle(request_call(5, frame(header("bytes"), "x")), page);
  loop.drain();
  EXPECT_FALSE(page->body) << "the answer waits for the head";
  EXPECT_TRUE(page->answers.empty());

  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  // A header value need not be UTF-8; the head's JSON must be.
  network.on_head(bridge::ResponseHead{
      201, "Created", std::string(kUrl), {{"set-cookie", "a=b"}, {"X-Name", "caf\xe9"}}});
  loop.drain();
  const std::string text = "{\"id\":\"f1\"}";
  network.on_chunk(bytes_of(text));
  network.on_end(std::nullopt);
  const Answer answer = answer_of(*page);
  EXPECT_EQ(answer.head, Json::parse(R"({"status":201,"statusText":"Created",
      "url":"https://vantrell.co/api/files","headers":[["set-cookie","a=b"],["X-Name","caf\ufffd"]]})"));
  EXPECT_EQ(answer.window, bytes_of(text));
  EXPECT_FALSE(answer.error);

  EXPECT_EQ(handle(body_call(5))->only_answer(),
            "refused: response body of request 5 not available")
      << "a body read to its end is forgotten";
  EXPECT_EQ(handle(call("http_body_error", R"({"rid":5})"))->only_answer(), "null");
}

TEST_F(Channel, AFailedHeadIsRefusedAsTextAndFreesTheNumber) {
  auto page = std::make_shared<Recorded>();
  channel.handle(request_call(5, frame(header("none"))), page);
  bridge.sent.begin()->second.handlers.on_head(fail("Couldn't connect to server"));
  loop.drain();
  EXPECT_EQ(page->only_answer(), "refused: Couldn't connect to server");
  handle(request_call(5, frame(header("none"))));
  EXPECT_EQ(bridge.sent.size(), 2u);
}

TEST_F(Channel, ANumberInUseIsRefusedAndLeavesItsRequestAlone) {
  auto first = std::make_shared<Recorded>();
  channel.handle(request_call(7, frame(header("bytes"), "first")), first);
  EXPECT_EQ(handle(request_call(7, frame(header("bytes"), "second")))->only_answer(),
            "refused: request 7 is already in use");
  ASSERT_EQ(bridge.sent.size(), 1u);
  EXPECT_TRUE(bridge.cancelled.empty());

  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  network.on_head(bridge::ResponseHead{200, "OK", std::string(kUrl), {}});
  loop.drain();
  network.on_chunk(bytes_of("answer"));
  network.on_end(std::nullopt);
  EXPECT_EQ(answer_of(*first).window, bytes_of("answer"));
  handle(request_call(7, frame(header("none"))));
  EXPECT_EQ(bridge.sent.size(), 2u) << "free again once its request is over";
}

// The page cancels a request by its number while the head is on its way, or even before the
// request itself has come: it never goes out, or is stopped, and its answer says so.
TEST_F(Channel, CancelBeforeTheAnswerStopsTheRequestWhateverTheNetworkSaysNext) {
  const struct {
    bool head_arrives;
    const char* why;
  } rows[] = {
      {false, "the bridge reports the cancellation"},
      {true, "the head had already left the network thread"},
  };
  std::uint64_t rid = 10;
  for (const auto& row : rows) {
    auto page = std::make_shared<Recorded>();
    channel.handle(request_call(++rid, frame(header("bytes"), "upload")), page);
    loop.drain();
    const bridge::RequestId id = std::prev(bridge.sent.end())->first;
    EXPECT_EQ(cancel(rid), "null");
    EXPECT_EQ(bridge.cancelled.back(), id) << row.why;

    bridge::Handlers& network = std::prev(bridge.sent.end())->second.handlers;
    if (row.head_arrives) {
      network.on_head(bridge::ResponseHead{201, "Created", std::string(kUrl), {}});
    } else {
      network.on_head(fail(FailureKind::kCancelled));
    }
    loop.drain();
    EXPECT_EQ(page->only_answer(), "refused: request cancelled [cancelled]") << row.why;
    EXPECT_EQ(handle(body_call(rid))->only_answer(),
              "refused: response body of request " + std::to_string(rid) + " not available");
  }

  const std::size_t sent = bridge.sent.size();
  EXPECT_EQ(cancel(99), "null");
  EXPECT_EQ(handle(request_call(99, frame(header("bytes"), "upload")))->only_answer(),
            "refused: request cancelled [cancelled]");
  EXPECT_EQ(bridge.sent.size(), sent) << "a request cancelled before it came never goes out";
}

// A request's body can take a while to reach the host, and the page may cancel many requests
// meanwhile (a list scrolled past its thumbnails): none of them lets the late request go out.
TEST_F(Channel, ARequestCancelledBeforeItCameIsRefusedHoweverManyOthersWereCancelledMeanwhile) {
  EXPECT_EQ(cancel(5), "null");
  for (std::uint64_t other = 1000; other < 3000; ++other) {
    EXPECT_EQ(cancel(other), "null");
    now += std::chrono::milliseconds(10);
  }
  EXPECT_EQ(handle(request_call(5, frame(header("bytes"), "upload")))->only_answer(),
            "refused: request cancelled [cancelled]");
  EXPECT_TRUE(bridge.sent.empty());
}

// Early cancels are kept for as long as a request may take to come, and no longer: older ones are
// forgotten as new ones come, so a page that cancels all day holds only the last few minutes'.
TEST_F(Channel, AnEarlyCancelIsForgottenOnceItsRequestCouldNoLongerBeOnItsWay) {
  EXPECT_EQ(cancel(7), "null");
  now += BridgeCalls::kEarlyCancelKept - std::chrono::seconds(1);
  EXPECT_EQ(cancel(8), "null");
  EXPECT_EQ(handle(request_call(7, frame(header("none"))))->only_answer(),
            "refused: request cancelled [cancelled]")
      << "still within its time";

  now += std::chrono::seconds(2);  // 8 is still within its time
  EXPECT_EQ(cancel(9), "null");
  EXPECT_EQ(handle(request_call(8, frame(header("none"))))->only_answer(),
            "refused: request cancelled [cancelled]");

  now += BridgeCalls::kEarlyCancelKept + std::chrono::seconds(1);
  EXPECT_EQ(cancel(10), "null");
  handle(request_call(9, frame(header("none"))));
  EXPECT_EQ(bridge.sent.size(), 1u) << "forgotten: the number may be a new request's";
}

TEST_F(Channel, AFailedBodyLeavesItsReasonForTheReaderAndStopsTheRequest) {
  auto page = handle(request_call(3, frame(header("none"))));
  bridge::Handlers& network = bridge.sent.begin()->second.handlers;
  network.on_head(bridge::ResponseHead{200, "OK", std::string(kUrl), {}});
  loop.drain();
  network.on_chunk(bytes_of("part"));
  network.on_end(fail("connection reset by peer", FailureKind::kNoAnswer));
  const Answer answer = answer_of(*page);
  EXPECT_EQ(answer.window, bytes_of("part"));
  EXPECT_EQ(answer.error, "connection reset by peer");

  EXPECT_EQ(bridge.cancelled, (std::vector<bridge::RequestId>{bridge.sent.begin()->first}));
  const std::string args = R"({"rid":3})";
  EXPECT_EQ(handle(call("http_body_error", args))->only_answer(),
            R"({"kind":"no_answer","message":"connection reset by peer"})");
  EXPECT_EQ(handle(call("http_body_error", args))->only_answer(), "null") << "told once";
}

TEST_F(Channel, CancelStopsARequestWhoseHeadCameAndForgetsIt) {
  auto page = handle(request_call(4, frame(header("none"))));
  bridge.sent.begin()->second.handlers.on_head(bridge::ResponseHead{200, "OK", "", {}});
  loop.drain();
  EXPECT_EQ(cancel(4), "null");
  EXPECT_EQ(bridge.cancelled.size(), 1u);
  EXPECT_EQ(handle(body_call(4))->only_answer(),
            "refused: response body of request 4 not available");

  // The number goes to another request before the web view lets go of the first one's answer:
  // letting go touches the first request only, which is over.
  handle(request_call(4, frame(header("none"))));
  ASSERT_EQ(bridge.sent.size(), 2u);
  page->finished(fail(FailureKind::kCancelled));
  EXPECT_EQ(bridge.cancelled.size(), 1u);

  EXPECT_EQ(cancel(4), "null");
  EXPECT_EQ(cancel(4), "null") << "cancelling twice is fine";
  EXPECT_EQ(bridge.cancelled.size(), 2u);
}

// The page reads a body window after window: the first comes with the head, the others through
// http_body; each window ends as a whole body would, and the request waits between windows for
// the page to ask again.
class Windows : public Channel {
 protected:
  // A request sent with the window the page reads its body in, its head answered; the test plays
  // its body through `network()`. The page's answer holds the head and the first window.
  std::shared_ptr<Recorded> sent(std::uint64_t rid, std::uint64_t window) {
    auto page = std::make_shared<Recorded>();
    channel.handle(request_call(rid, frame(header("none")), window), page);
    network().on_head(bridge::ResponseHead{200, "OK", "https://vantrell.co/api/files/f1", {}});
    loop.drain();
    return page;
  }
  bridge::Handlers& network() { return std::prev(bridge.sent.end())->second.handlers; }

  Read first_window(
      Recorded& page, const std::function<void()>& feed = [] {}) {
    Answer answer = answer_of(page, feed);
    EXPECT_EQ(answer.head["status"], 200);
    return {std::move(answer.window), std::move(answer.error), std::nullopt};
  }
  Read next_window(
      std::uint64_t rid, std::uint64_t window, const std::function<void()>& feed = [] {}) {
    return read_all(*handle(body_call(rid, window)), feed);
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
    std::uint64_t window;
    std::vector<std::size_t> windows;
    const char* why;
  } rows[] = {
      {5500, 1000, {1000, 1000, 1000, 1000, 1000, 500}, "more than several windows"},
      {3000, 1000, {1000, 1000, 1000, 0}, "ends on a window's edge: one more, empty, window"},
      {999, 1000, {999}, "a small body: all of it comes with the head"},
      {0, 1000, {0}, "an empty body"},
      {BodyStream::kMaxWindow + 5500,
       BodyStream::kMaxWindow,
       {BodyStream::kMaxWindow, 5500},
       "the largest window"},
  };
  std::uint64_t rid = 0;
  for (const auto& row : rows) {
    auto page = sent(++rid, row.window);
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
    for (Read got = first_window(*page, feed);; got = next_window(rid, row.window, feed)) {
      EXPECT_FALSE(got.error) << row.why << ": " << *got.error;
      sizes.push_back(got.bytes.size());
      all.insert(all.end(), got.bytes.begin(), got.bytes.end());
      if (got.bytes.size() < row.window || sizes.size() > 10) break;
    }
    EXPECT_EQ(sizes, row.windows) << row.why;
    EXPECT_EQ(all, body) << row.why;
    EXPECT_EQ(handle(body_call(rid, row.window))->only_answer(), refusal(rid))
        << row.why << ": a body that is over is forgotten";
    EXPECT_EQ(body_error(rid), "null") << row.why;
  }
}

TEST_F(Windows, AFailureInALaterWindowBreaksItAndLeavesItsReason) {
  auto page = sent(6, 1000);
  network().on_chunk(numbered(1500));
  EXPECT_EQ(first_window(*page).bytes, numbered(1000));
  EXPECT_TRUE(bridge.cancelled.empty()) << "a full window leaves the request running";

  network().on_end(fail("Connection reset by peer", FailureKind::kNoAnswer));
  const Read second = next_window(6, 1000);
  EXPECT_EQ(second.bytes.size(), 500u);
  EXPECT_EQ(second.error, "Connection reset by peer");
  EXPECT_EQ(body_error(6), R"({"kind":"no_answer","message":"Connection reset by peer"})");
  EXPECT_EQ(handle(body_call(6, 1000))->only_answer(), refusal(6));
}

TEST_F(Windows, CancelDuringOrBetweenWindowsStopsTheRequest) {
  const struct {
    bool first;   // in the first window, which came with the head
    bool during;  // the page stops reading a window, rather than cancelling between two
    const char* why;
  } rows[] = {
      {true, true, "the page stops reading the first window"},
      {false, true, "the page stops reading a later window"},
      {false, false, "the page cancels between windows"},
  };
  std::uint64_t rid = 20;
  for (const auto& row : rows) {
    auto page = sent(++rid, 1000);
    const bridge::RequestId id = std::prev(bridge.sent.end())->first;
    network().on_chunk(numbered(1500));
    if (!row.first) {
      EXPECT_EQ(first_window(*page).bytes.size(), 1000u);
    }
    if (row.during) {
      if (!row.first) page = handle(body_call(rid, 1000));
      // The web view closes the stream when the page lets go of it.
      ASSERT_TRUE(page->finished) << row.why;
      page->finished(fail(FailureKind::kCancelled));
    } else {
      EXPECT_EQ(cancel(rid), "null");
    }
    EXPECT_EQ(bridge.cancelled.back(), id) << row.why;
    EXPECT_EQ(handle(body_call(rid, 1000))->only_answer(), refusal(rid)) << row.why;
  }
}

TEST_F(Windows, AWindowIsRefusedWhileOneIsRead) {
  auto page = sent(7, 1000);
  network().on_chunk(numbered(2500));
  EXPECT_EQ(handle(body_call(7, 1000))->only_answer(), refusal(7)) << "the first being read";
  EXPECT_EQ(first_window(*page).bytes, numbered(1000));
  auto second = handle(body_call(7, 1000));
  ASSERT_TRUE(second->body);
  EXPECT_EQ(handle(body_call(7, 1000))->only_answer(), refusal(7)) << "a later one being read";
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
  for (const auto& row : rows) {
    EXPECT_EQ(handle(request_call(8, frame(header("none")), row.window))->only_answer(), row.answer)
        << row.why << ", with the request";
  }
  EXPECT_TRUE(bridge.sent.empty()) << "a request with a refused window is not sent";

  auto page = sent(8, 1000);
  network().on_chunk(numbered(1500));
  EXPECT_EQ(first_window(*page).bytes, numbered(1000));
  for (const auto& row : rows) {
    EXPECT_EQ(handle(body_call(8, row.window))->only_answer(), row.answer) << row.why;
  }
  EXPECT_TRUE(bridge.cancelled.empty()) << "a refused window leaves the request alone";
  EXPECT_EQ(next_window(8, 1000, [&] { network().on_end(std::nullopt); }).bytes.size(), 500u)
      << "and its body to be read";
}

// WebKit may drop a body stream after the program's services are gone at exit.
TEST_F(Windows, AReaderThatStopsAfterTheCallsAreGoneTouchesNothing) {
  auto page = sent(9, 1000);
  ASSERT_TRUE(page->finished);
  calls.reset();
  page->finished(fail(FailureKind::kCancelled));
  EXPECT_TRUE(bridge.cancelled.empty());
}

}  // namespace
}  // namespace vantrell
