/*
 * A small HTTP server for tests, listening on the loopback addresses at one port. An accepting
 * thread gives each connection a worker, which reads requests in turn, records them and passes
 * them to the handler, whose Exchange writes the answer straight to the socket. An optional hook
 * may answer after the head, before the body is read. mutex_ guards the recorded requests, and the
 * open sockets while threads run. Shutdown first stops accepting, then unblocks the workers and
 * joins them.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantrell::test_support {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole test process. A send may take only part of the bytes, hence the loop.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Returns a listening socket bound to loopback only, or -1. Port 0 lets the system choose a free
// one.
int listen_on(int family, int port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the port the system chose. It is for IPv4 sockets only, as the address is read as a
// sockaddr_in.
int port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Reads one request; nullopt when the connection ends first.
// Reads the next request's head, and its body unless `before_body` answered it first (then
// `early` says how: whether it responded and whether the connection goes on).
std::optional<ReceivedRequest> read_request(int fd, std::string& buffer,
                                            const LoopbackServer::BeforeBody& before_body,
                                            std::optional<Exchange>& early) {
  std::size_t head_end;
  // The buffer is searched before anything is received, because the previous call may have left a
  // whole request in it.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[8192];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is an orderly close and a negative result an error; either way no complete request will
    // come.
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
    // A TLS handshake (record type 22) is not for this server: hang up rather than wait for it.
    if (buffer.front() == '\x16') return std::nullopt;
  }
  ReceivedRequest request;
  std::string_view head(buffer.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the target the two
  // characters from 4.
  std::size_t first = request_line.find(' ');
  std::size_t second = request_line.find(' ', first + 1);
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  std::size_t content_length = 0;
  // The head was cut before its blank line, so the last header has no line end after it. The
  // search then gives npos, and the loop stops once that header is handled.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    // Without this header the length stays 0 and the body is empty; if it is repeated, the last
    // one counts.
    if (lower(name) == "content-length") content_length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // Drops the head and its four-byte blank line. What remains is the beginning of the body, or of
  // the next request.
  buffer.erase(0, head_end + 4);
  if (before_body) {
    // The exchange gets a copy, as `request` itself is still filled in or returned below.
    early.emplace(fd, request);
    before_body(*early);
    if (early->responded()) return request;
    // The hook left the request alone. Clearing `early` tells serve() to go on to the ordinary
    // handler once the body is in.
    early.reset();
  }
  while (buffer.size() < content_length) {
    char chunk[65536];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  request.body = buffer.substr(0, content_length);
  // Bytes past the body stay for the next call: with a length of 5 and 12 bytes buffered, 7
  // remain.
  buffer.erase(0, content_length);
  return request;
}

// The tests talk to servers on this machine: a proxy from the environment must not step in.
const bool kNoProxy = [] {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  // The value exists only so that the initialiser runs.
  return true;
}();

}  // namespace

// Names match without regard to case, and repeated headers are returned in the order received.
std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) found.push_back(value);
  }
  return found;
}

// Gives the first of repeated headers. A header that is present but empty gives an empty string,
// not nullopt.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  auto found = values(name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

void Exchange::respond(int status, std::string_view reason, const HeaderPairs& headers,
                       std::string_view body) {
  send_head(status, reason, headers, body.size());
  send(body);
}

void Exchange::send_head(int status, std::string_view reason, const HeaderPairs& headers,
                         std::optional<std::size_t> content_length) {
  // Set before sending, so serve() adds no 500 even if the client has gone.
  responded_ = true;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (content_length) {
    head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  } else {
    head += "Connection: close\r\n";
    // Without a length only the end of the connection can mark the end of the body, so it must not
    // be reused.
    keep_alive_ = false;
  }
  head += "\r\n";
  send_all(fd_, head);
}

// False means the connection failed, which lets a handler that streams a body stop early.
bool Exchange::send(std::string_view bytes) { return send_all(fd_, bytes); }

void Exchange::hang_up() {
  // Counted as answered, so the server adds no answer of its own, and the connection ends.
  responded_ = true;
  keep_alive_ = false;
}

// Only prepares the reset; the socket is closed later, when serve() leaves its loop.
void Exchange::reset() {
  // A zero linger makes the close send a reset instead of a FIN, dropping whatever is unread.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  hang_up();
}

bool Exchange::wait_for_close(std::chrono::milliseconds limit) {
  // The deadline is fixed once, so interrupted or repeated polls do not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{fd_, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char byte;
    // End of stream also counts as readable, so the peek tells a close from data. MSG_PEEK leaves
    // the byte in the socket.
    ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
    if (got <= 0) return true;
    // The client sent more (a next request): not closed, but nothing for this exchange to read.
    keep_alive_ = false;
    return false;
  }
}

LoopbackServer::LoopbackServer(Handler handler, BeforeBody before_body)
    : handler_(std::move(handler)), before_body_(std::move(before_body)) {
  // The same port on both loopback addresses; retry if ::1 has that port taken already.
  for (int attempt = 0; attempt < 20 && listeners_.empty(); ++attempt) {
    // IPv4 takes any free port and IPv6 must then match it, because url() says "localhost", which
    // may resolve to either address.
    int v4 = listen_on(AF_INET, 0);
    if (v4 < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    int port = port_of(v4);
    int v6 = listen_on(AF_INET6, port);
    if (v6 < 0 && errno == EADDRINUSE) {
      ::close(v4);
      continue;
    }
    port_ = port;
    listeners_.push_back(v4);
    if (v6 >= 0) listeners_.push_back(v6);  // no IPv6 at all: curl falls back to 127.0.0.1
  }
  if (listeners_.empty()) throw std::runtime_error("cannot find a free loopback port");
  // The pipe must exist before the acceptor starts, since accept_loop polls its read end.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag is set before the byte is written, so the acceptor sees it when poll wakes. Once the
  // acceptor is joined, no worker or socket can be added.
  stopping_ = true;
  char byte = 0;
  (void)!::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  {
    std::lock_guard guard(mutex_);
    // Shutdown wakes workers blocked in recv but leaves the closing to serve().
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, because each worker needs mutex_ to finish; holding it here would
  // deadlock.
  for (std::thread& worker : workers_) worker.join();
  for (int fd : listeners_) ::close(fd);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://localhost:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  // Returns a copy made under the lock, as workers may still be adding requests.
  std::lock_guard guard(mutex_);
  return requests_;
}

void LoopbackServer::accept_loop() {
  std::vector<pollfd> watched;
  for (int fd : listeners_) watched.push_back({fd, POLLIN, 0});
  // The pipe comes last so that the accept loop, which stops one short of the end, never treats it
  // as a listener.
  watched.push_back({wake_pipe_[0], POLLIN, 0});
  while (!stopping_) {
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      int fd = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_++;
      std::lock_guard guard(mutex_);
      if (stopping_) {
        ::close(fd);
        continue;
      }
      // The socket is listed under the same lock that serve() takes to remove it, so a worker that
      // ends at once still finds its entry.
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
}

void LoopbackServer::serve(int fd) {
  // Kept for the whole connection, so bytes read beyond one request are not lost to the next.
  std::string buffer;
  while (!stopping_) {
    std::optional<Exchange> early;
    std::optional<ReceivedRequest> request = read_request(fd, buffer, before_body_, early);
    if (!request) break;
    {
      std::lock_guard guard(mutex_);
      // Recorded before the handler runs, so a test that has received the handler's answer also
      // finds the request in requests().
      requests_.push_back(*request);
    }
    // Answered before its body was read: what is left of the body makes the connection unusable.
    if (early) break;
    Exchange exchange(fd, std::move(*request));
    handler_(exchange);
    // A handler that sent nothing would leave the client waiting, so it gets a 500.
    if (!exchange.responded()) exchange.respond(500, "No Answer", {}, "");
    if (!exchange.keep_alive()) break;
  }
  // Closed here, under the lock, so the destructor never shuts down a number reused elsewhere.
  std::lock_guard guard(mutex_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

}  // namespace vantrell::test_support
