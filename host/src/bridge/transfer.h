#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/curl_handles.h"
#include "bridge/http_bridge.h"
#include "bridge/request_preparation.h"
#include "bridge/streamed_body.h"
#include "lib/allow_list.h"
#include "lib/result.h"
#include "lib/serial_worker.h"

namespace vantrell::bridge {

// One request from start to its last callback. Built on the caller's thread, then driven only by
// the network thread. It makes exactly one final call: on_head with a failure, or on_end.
class Transfer {
 public:
  // A request for the network: its curl handle, configured, not yet added to the multi handle. It
  // carries at most one of `body` and `parts`; `disk` reads the files of `parts`.
  static Result<std::unique_ptr<Transfer>> for_network(
      RequestId id, NetworkRequest request, std::optional<std::vector<std::uint8_t>> body,
      std::optional<std::vector<BodyPart>> parts, Handlers handlers, const AllowList& allow_list,
      CURLSH* share, SerialWorker& disk);
  // A request answered without the network.
  static std::unique_ptr<Transfer> for_local(RequestId id, LocalResponse response,
                                             Handlers handlers);

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  RequestId id() const { return id_; }
  CURL* easy() const { return easy_.get(); }  // null for a local answer
  bool ended() const { return ended_; }

  // Fails the request once it has moved no byte either way for `limit`.
  void fail_when_stalled(std::chrono::seconds limit);

  // Whether its body comes from parts that must be opened (off the network thread) before it may
  // connect.
  bool streams_body() const { return streamed_.has_value(); }
  // Starts opening the body's files. `wake` runs on the disk thread once they are open, and when
  // bytes are ready again after the send paused for them; it must bring the network thread to
  // body_opened() or continue_sending().
  void open_body(StreamedBody::Wake wake);
  // Nothing while the body's files are being opened; then whether they were.
  std::optional<Status> body_opened() const;
  // Continues a send that paused for bytes not yet read from the disk.
  void continue_sending();

  // curl reports the transfer done with this result.
  void complete(CURLcode result);
  // Ends the request with a failure (cancellation included), unless it has ended already.
  void fail_with(Error failure);
  // Continues receiving after on_chunk asked for a pause.
  void resume();
  // Delivers a local answer until it ends or the receiver pauses.
  void pump_local();

 private:
  Transfer(RequestId id, Handlers handlers) : id_(id), handlers_(std::move(handlers)) {}
  Status configure(const std::string& method, const std::vector<Header>& headers, CURLSH* share);

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  static int resolver_start_callback(void* resolver_state, void* reserved, void* self);
  static std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* self);
  static int seek_callback(void* self, curl_off_t offset, int origin);

  std::size_t on_header_line(std::string_view line);
  std::size_t on_body(std::span<const std::uint8_t> bytes);
  bool vet_redirect(std::string_view location);
  std::string current_url() const;
  void deliver_head();
  void end(std::optional<Error> failure);

  RequestId id_;
  Handlers handlers_;
  const AllowList* allow_list_ = nullptr;

  CurlUrl url_;
  CurlSlist header_list_;
  std::optional<std::vector<std::uint8_t>> body_;  // curl pulls it (CURLOPT_READFUNCTION)
  std::size_t body_offset_ = 0;                    // of body_, the next byte curl gets
  std::optional<StreamedBody> streamed_;           // curl pulls it (CURLOPT_READFUNCTION)
  char error_[CURL_ERROR_SIZE] = {};
  CurlEasy easy_;  // declared last: cleaned up first, while what it points at is still alive

  ResponseHead head_;         // the response being received; redirects and 1xx start over
  bool redirecting_ = false;  // the current response is a 3xx with a Location curl will follow
  bool head_delivered_ = false;
  bool paused_ = false;       // receiving, for on_chunk
  bool send_paused_ = false;  // sending, for bytes the disk has not given yet
  bool ended_ = false;
  bool body_went_out_ = false;          // curl took bytes of the body: the service may have them
  bool answer_begun_ = false;           // a status line came since the body was last (re)sent
  std::optional<std::string> refusal_;  // a redirect the allow-list refused

  std::vector<std::uint8_t> local_body_;
  std::size_t local_offset_ = 0;
};

}  // namespace vantrell::bridge
