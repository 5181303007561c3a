#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/http_bridge.h"
#include "channel/body_stream.h"
#include "channel/bridge_frames.h"
#include "lib/call_dispatch.h"

namespace vantrell {

class CallResponder;

// The interface's side of the HTTP bridge. One call (http_request) sends a request with its body
// and answers its head with the first window of its body; the page reads any further windows with
// http_body and may cancel the request at any point with http_cancel. The page names each request
// by a number it chose, so that it can cancel a request whose answer has not come yet. Everything
// here runs on the window's thread; the bridge's callbacks are posted back to it.
class BridgeCalls {
 public:
  // The file on disk that a body part names (`{"id": n}` for a dropped file the page listed, or
  // `{"name", "size", "lastModified"}` for any file the user handed over); nothing when the
  // program holds no such file, which the page then sends as bytes; a failure when the reference
  // itself is wrong.
  using FileResolver =
      std::function<Result<std::optional<platform::ChosenFile>>(const Json& reference)>;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How long a request may take to come after the page cancelled it: as long as the web view may
  // take to hand over its body (seconds for the largest), with room to spare on a busy machine.
  static constexpr std::chrono::minutes kEarlyCancelKept{2};

  BridgeCalls(bridge::HttpBridge& bridge, Poster post, FileResolver resolve_file = {},
              Clock now = std::chrono::steady_clock::now)
      : bridge_(bridge),
        post_(std::move(post)),
        resolve_file_(std::move(resolve_file)),
        cancelled_early_(std::move(now)) {}

  // http_request and http_body are raw calls; http_cancel and http_body_error take JSON
  // arguments.
  void register_calls(CallDispatcher& dispatcher);

  // http_request: `frame` is the request as bridge_frames.h lays it out. Answers the head and at
  // most `window` bytes of the body (1 to BodyStream::kMaxWindow); a window that comes back
  // shorter is the body's last. When the body's parts name a file the program does not hold,
  // answers the head {"sendAsBytes": true} with nothing sent and `rid` free again. A number
  // already in use, or one cancelled before its request came, is refused.
  void request(std::uint64_t rid, std::optional<std::uint64_t> window,
               std::vector<std::uint8_t> frame, std::shared_ptr<CallResponder> responder);
  // http_body: the next window of a body whose last window came back full.
  void body(std::uint64_t rid, std::optional<std::uint64_t> window, CallResponder& responder);

  // Stops a request before or during its body and forgets it. A number not in use is kept for
  // kEarlyCancelKept, so that a request that comes after its own cancellation is never sent.
  void cancel(std::uint64_t rid);

 private:
  struct Exchange {
    std::optional<bridge::RequestId> id;  // sent
    std::shared_ptr<BodyStream> body;
    bool body_taken = false;  // a reader has the body's current window
  };

  // Numbers remembered with a value, the oldest forgotten first past kKept.
  template <typename T>
  struct Recent {
    static constexpr std::size_t kKept = 64;
    std::map<std::uint64_t, T> values;
    std::deque<std::uint64_t> order;
    void remember(std::uint64_t rid, T value);
    std::optional<T> take(std::uint64_t rid);
  };

  // Numbers cancelled before their request came, each kept for kEarlyCancelKept however many
  // others come meanwhile; those older are forgotten as new ones come, which bounds them.
  class EarlyCancels {
   public:
    explicit EarlyCancels(Clock now) : now_(std::move(now)) {}
    void remember(std::uint64_t rid);
    bool take(std::uint64_t rid);

   private:
    Clock now_;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> kept_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> by_time_;
  };

  void start(std::uint64_t rid, std::size_t window, bridge::Request request,
             std::shared_ptr<CallResponder> responder);
  // The parts with their files looked up; nothing when one names a file the program lacks.
  Result<std::optional<std::vector<bridge::BodyPart>>> resolve(std::vector<PartSpec> specs);
  // Called once per window when the page stops reading `body`.
  BodyFinished finished(std::uint64_t rid, const std::shared_ptr<BodyStream>& body);
  void body_finished(std::uint64_t rid, const std::shared_ptr<BodyStream>& body,
                     std::optional<Error> error);
  void stop(std::map<std::uint64_t, Exchange>::iterator exchange);

  bridge::HttpBridge& bridge_;
  Poster post_;
  FileResolver resolve_file_;
  std::map<std::uint64_t, Exchange> exchanges_;
  Recent<Error> failures_;  // body failures awaiting http_body_error
  EarlyCancels cancelled_early_;
  // Guards the posted callbacks against running after this object is gone.
  std::shared_ptr<BridgeCalls*> alive_ = std::make_shared<BridgeCalls*>(this);
};

}  // namespace vantrell
