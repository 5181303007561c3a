#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/http_bridge.h"
#include "channel/body_stream.h"
#include "lib/call_dispatch.h"

namespace vantrell {

// The interface's side of the HTTP bridge. A request is created (and checked) first, then sent
// with its body as raw bytes, then its body is read as a stream; it can be cancelled at any point.
// Everything here runs on the window's thread; the bridge's callbacks are posted back to it.
class BridgeCalls {
 public:
  // The file on disk that a body part names (`{"id": n}` for a dropped file the page listed, or
  // `{"name", "size", "lastModified"}` for any file the user handed over), or why there is none.
  using FileResolver = std::function<Result<bridge::FilePart>(const Json& reference)>;

  BridgeCalls(bridge::HttpBridge& bridge, Poster post, FileResolver resolve_file = {})
      : bridge_(bridge), post_(std::move(post)), resolve_file_(std::move(resolve_file)) {}

  // http_create, http_cancel and http_body_error take JSON arguments.
  void register_calls(CallDispatcher& dispatcher);

  // http_send: the body travels as bytes beside the call. Replies with the response head.
  void send(std::uint64_t rid, std::optional<std::vector<std::uint8_t>> body, Reply reply);
  // http_send_parts: the body as parts, text and references to files the user handed over,
  // which go out straight from disk. A part that names no such file refuses the send and leaves
  // the request unsent, so the page can send its bytes instead.
  void send_parts(std::uint64_t rid, const std::vector<std::uint8_t>& parts_json, Reply reply);
  // http_body: the response body of a sent request, read window after window of at most
  // `window` bytes, which the page must name (1 to BodyStream::kMaxWindow). A window that comes
  // back shorter than that is the body's last.
  Result<std::shared_ptr<BodyStream>> body(std::uint64_t rid, std::optional<std::uint64_t> window);
  // The page has read a window or the whole body, or it failed; a failure waits for
  // http_body_error. Once the body is over the request is forgotten.
  void body_finished(std::uint64_t rid, std::optional<std::string> error);

  // Stops a request before or during its body and forgets it.
  void cancel(std::uint64_t rid);

  // A handle that tells callbacks outliving the channel that it is gone.
  std::weak_ptr<BridgeCalls*> weak() const { return alive_; }

 private:
  struct Exchange {
    std::optional<bridge::Request> pending;  // created, not yet sent
    std::optional<bridge::RequestId> id;     // sent
    std::shared_ptr<BodyStream> body;
    bool body_taken = false;  // a reader has the body, or its current window
  };

  Result<Json> create(const Json& args);
  Result<std::vector<bridge::BodyPart>> parts_of(const std::vector<std::uint8_t>& json) const;
  void start(std::uint64_t rid, bridge::Request request, Reply reply);
  void remember_failure(std::uint64_t rid, std::string message);

  bridge::HttpBridge& bridge_;
  Poster post_;
  FileResolver resolve_file_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Exchange> exchanges_;
  std::map<std::uint64_t, std::string> failures_;  // body failures awaiting http_body_error
  std::deque<std::uint64_t> failure_order_;
  // Guards the posted callbacks against running after this object is gone.
  std::shared_ptr<BridgeCalls*> alive_ = std::make_shared<BridgeCalls*>(this);
};

}  // namespace vantrell
