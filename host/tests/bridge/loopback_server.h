#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A small threaded HTTP/1.1 server for the bridge's tests: it listens on 127.0.0.1 and ::1 (curl
// may try either for "localhost") on one ephemeral port, records every request it receives and lets
// each test answer as it needs: a whole response, a head then slow pieces, or nothing until the
// client goes away. One thread per connection, so a handler may block.
namespace vantrell::test_support {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;
  HeaderPairs headers;
  std::string body;

  // Every value of the header `name` (compared without case), in order.
  std::vector<std::string> values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

class Exchange {
 public:
  Exchange(int fd, ReceivedRequest request) : fd_(fd), request_(std::move(request)) {}

  const ReceivedRequest& request() const { return request_; }

  // A whole response; Content-Length is added.
  void respond(int status, std::string_view reason, const HeaderPairs& headers,
               std::string_view body = {});
  // A head announcing `content_length` bytes (none: the connection's end marks the body's end).
  void send_head(int status, std::string_view reason, const HeaderPairs& headers,
                 std::optional<std::size_t> content_length);
  // Part of a body. False once the client has gone.
  bool send(std::string_view bytes);
  // Waits until the client closes the connection; false if `limit` passes first.
  bool wait_for_close(std::chrono::milliseconds limit);
  // Closes the connection without any answer, as a service that dies mid-request does.
  void hang_up();
  // Closes the connection with a reset, as a proxy that stops listening does: what the client
  // had not read of the answer yet may be lost with it.
  void reset();

  bool responded() const { return responded_; }
  bool keep_alive() const { return keep_alive_; }

 private:
  int fd_;
  ReceivedRequest request_;
  bool responded_ = false;
  bool keep_alive_ = true;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  // Sees a request's head before its body is read; while it blocks, the body stays unread, so a
  // client sending a large one is held mid-way. It may answer there, as a proxy refusing a body
  // does: the body is then never read, and the connection ends.
  using BeforeBody = std::function<void(Exchange& head_only)>;

  explicit LoopbackServer(Handler handler, BeforeBody before_body = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://localhost:<port>" + path.
  std::string url(std::string_view path = "/") const;

  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  BeforeBody before_body_;
  int port_ = 0;
  std::vector<int> listeners_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vantrell::test_support
