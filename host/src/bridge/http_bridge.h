#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/cookie_jar.h"
#include "lib/allow_list.h"
#include "lib/result.h"
#include "platform/chosen_file.h"

namespace vantrell::bridge {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Bytes of a body held in memory: the text of a multipart form around its files, say.
struct BytesPart {
  std::vector<std::uint8_t> bytes;
};

// A part is bytes, or a file the user chose, sent from disk while the request goes out so it is
// never held whole in memory: the bridge sends it only while its path still leads to that very
// file with the size and time it had when chosen, and only exactly that many bytes.
using BodyPart = std::variant<BytesPart, platform::ChosenFile>;

// What the interface asks for. The body is absent for a bodiless request; an empty body is a body.
// A body comes either as bytes (`body`) or as parts sent one after another (`body_parts`), never
// both: bytes are what the page hands over, parts let files go out straight from disk.
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<std::vector<BodyPart>> body_parts;
};

struct ResponseHead {
  int status = 0;
  std::string status_text;
  std::string url;              // the final URL, after redirects
  std::vector<Header> headers;  // every pair, in arrival order, set-cookie included
};

// Callbacks of one request. They run on the bridge's network thread; whoever needs them elsewhere
// moves them there. Exactly one of on_head's failure or on_end is the last call made.
struct Handlers {
  // The response head, or the failure when the exchange could not be performed.
  std::function<void(Result<ResponseHead>)> on_head;
  // A piece of the body. Returning false pauses the transfer until resume() is called.
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
  // The body ended: nullopt when complete, otherwise the failure (cancellation included).
  std::function<void(std::optional<Error>)> on_end;
};

struct Config {
  AllowList allow_list;
  std::string origin;           // sent as Origin on every request
  std::string cookie_jar_path;  // where the jar is kept between runs
  std::string user_agent;       // used when the interface gives none
  // The jar's key from the credential store. Absent (no store to keep it in): the jar lives in
  // memory for the run and nothing is written.
  std::optional<CookieKey> cookie_key;
  // The key is still being read from the credential store: the jar opens when open_cookie_jar()
  // brings it, and requests sent before then wait for it.
  bool cookie_key_pending = false;
  // A request that moves no byte either way for this long fails with curl's text, so that a peer
  // that goes quiet never leaves a request waiting for good. A body the page has paused is not
  // counted as quiet.
  std::chrono::seconds stall_limit{60};
};

using RequestId = std::uint64_t;

// The host's HTTP client. Requests run concurrently on one network thread (libcurl multi); no
// method blocks on the network.
class HttpBridge {
 public:
  static Result<std::unique_ptr<HttpBridge>> create(Config config);
  virtual ~HttpBridge() = default;

  // Prepares the request (scheme, allow-list, header rules) and, if it passes, starts it. A refusal
  // is returned at once and no connection is opened. The files of `body_parts` are opened, checked
  // and read off the network thread, so a slow disk holds no other request. A file that is no
  // longer the one chosen, with its size and time, fails the request with
  // FailureKind::kFileChanged: before any connection when found at the start, by stopping the send
  // when found while its bytes are read. Such a request never completes. A file that cannot be
  // opened because too many are open fails it with FailureKind::kTooManyOpenFiles. A failure to
  // reach the service, or a service that goes quiet past the stall limit, is
  // FailureKind::kNoAnswer, in curl's words; FailureKind::kAnswerLost once bytes of the body went
  // out, since the service may then have acted on the request. A body is sent again only when an
  // answer asks for it (a 307 or 308), never on a new connection after one died unanswered.
  virtual Result<RequestId> send(Request request, Handlers handlers) = 0;
  // Stops the request before or during its body; on_head or on_end then reports the cancellation.
  virtual void cancel(RequestId id) = 0;
  // Continues a transfer that on_chunk paused.
  virtual void resume(RequestId id) = 0;
  // Opens the jar of a bridge made with cookie_key_pending: loads the file with the key, or keeps
  // the jar in memory for the run when no key could be had. Requests waiting for the jar then
  // start, so none goes out without the cookies of earlier runs. Only the first call counts.
  virtual void open_cookie_jar(std::optional<CookieKey> key) = 0;
  // Writes the cookie jar now (it is also written when cookies change and at destruction).
  virtual void flush_cookies() = 0;
};

}  // namespace vantrell::bridge
