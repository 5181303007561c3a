#include "bridge/transfer.h"

#include <algorithm>
#include <cctype>

#include "lib/text.h"

namespace vantrell::bridge {
namespace {

constexpr long kMaxRedirects = 20;
constexpr std::size_t kLocalChunk = 64 * 1024;
// Pieces of this size (curl's default is 16 KiB) mean fewer hand-overs to the interface per
// download; 30 transfers at once still hold under 2 MiB.
constexpr long kReceiveBuffer = 64 * 1024;
constexpr std::string_view kNotAllowed = "url not allowed on the configured scope: ";

// A header line's text: optional whitespace before, that and the line's end after.
std::string_view trim_line(std::string_view text) {
  return trim_end(trim_start(text, kBlanks), " \t\r\n");
}

// "HTTP/1.1 404 Not Found": the code and the reason phrase (empty over HTTP/2).
void parse_status_line(std::string_view line, ResponseHead& head) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  int status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 &&
         std::isdigit(static_cast<unsigned char>(rest[digits]))) {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  head.status = status;
  head.status_text = std::string(trim_line(rest.substr(digits)));
}

// The service gave no answer that could be used: nobody listens, the name does not resolve, the
// connection broke, or nothing moved for the stall limit (curl's low-speed check). The interface
// waits such an outage out instead of calling the request failed.
FailureKind failure_kind_of(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return FailureKind::kNoAnswer;
    default:
      return FailureKind::kNone;
  }
}

}  // namespace

Result<std::unique_ptr<Transfer>> Transfer::for_network(
    RequestId id, NetworkRequest request, std::optional<std::vector<std::uint8_t>> body,
    std::optional<std::vector<BodyPart>> parts, Handlers handlers, const AllowList& allow_list,
    CURLSH* share, SerialWorker& disk) {
  std::unique_ptr<Transfer> transfer(new Transfer(id, std::move(handlers)));
  transfer->allow_list_ = &allow_list;
  transfer->url_ = std::move(request.url);
  // A HEAD request sends no body whatever it was given, and opens no file for one.
  if (request.method != "HEAD") {
    transfer->body_ = std::move(body);
    if (parts) transfer->streamed_.emplace(std::move(*parts), disk);
  }
  Status configured = transfer->configure(request.method, request.headers, share);
  if (!configured) return configured.error();
  return transfer;
}

void Transfer::fail_when_stalled(std::chrono::seconds limit) {
  // curl's low-speed check: under one byte a second for the whole period. It skips a transfer
  // paused for the receiver, so a page that reads slowly is never cut off.
  curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(limit.count()));
}

std::unique_ptr<Transfer> Transfer::for_local(RequestId id, LocalResponse response,
                                              Handlers handlers) {
  std::unique_ptr<Transfer> transfer(new Transfer(id, std::move(handlers)));
  transfer->head_ = std::move(response.head);
  transfer->local_body_ = std::move(response.body);
  return transfer;
}

Status Transfer::configure(const std::string& method, const std::vector<Header>& headers,
                           CURLSH* share) {
  easy_.reset(curl_easy_init());
  if (!easy_) return vantrell::fail("cannot start the request: out of memory");
  CURL* easy = easy_.get();

  for (const Header& header : headers) {
    // "Name;" is curl's way to send a header whose value is empty ("Name:" would remove it).
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!header_list_.append(line))
      return vantrell::fail("cannot start the request: out of memory");
  }
  // curl would otherwise hold a body back for up to a second waiting for "100 Continue", and
  // label a body it was given as a form; the page's request says neither.
  bool appended = header_list_.append("Expect:");
  if (!has_header(headers, "content-type"))
    appended = appended && header_list_.append("Content-Type:");
  if (!appended) return vantrell::fail("cannot start the request: out of memory");

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_CURLU, url_.get());
  set(CURLOPT_PRIVATE, this);
  set(CURLOPT_ERRORBUFFER, error_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SHARE, share);
  set(CURLOPT_COOKIEFILE, "");  // turns the cookie engine on; the cookies live in the share
  set(CURLOPT_HTTPHEADER, header_list_.get());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_RESOLVER_START_FUNCTION, &Transfer::resolver_start_callback);
  set(CURLOPT_RESOLVER_START_DATA, this);

  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !body_ && !streamed_) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // CURLOPT_POST (not a custom method) lets curl's redirect policy turn POST into GET on 301,
    // 302 and 303 as browsers do.
    if (method == "POST") {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (streamed_ || body_ || method == "POST") {
      // POST mode with a read function and a known size: curl sends exactly these bytes under an
      // exact Content-Length (a custom method keeps its name). Bytes in memory go through the same
      // read and seek functions as a body from disk, not CURLOPT_POSTFIELDS: curl rewinds those
      // by itself, and only the seek function can refuse to send a body again (seek_callback).
      curl_off_t size = streamed_ ? static_cast<curl_off_t>(streamed_->size())
                                  : static_cast<curl_off_t>(body_ ? body_->size() : 0);
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, size);
      set(CURLOPT_READFUNCTION, &Transfer::read_callback);
      set(CURLOPT_READDATA, this);
      set(CURLOPT_SEEKFUNCTION, &Transfer::seek_callback);
      set(CURLOPT_SEEKDATA, this);
    }
  }
  if (rc != CURLE_OK) {
    return vantrell::fail(std::string("cannot start the request: ") + curl_easy_strerror(rc));
  }
  return Unit{};
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_header_line(std::string_view(data, size * count));
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  return static_cast<Transfer*>(self)->on_body(std::span(bytes, size * count));
}

// A second guard behind the redirect check: no name is looked up for a URL outside the list. A
// host whose address curl has cached is not looked up again, so this cannot replace the check.
int Transfer::resolver_start_callback(void*, void*, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::string url = transfer->current_url();
  if (transfer->allow_list_->admits(url)) return 0;
  if (!transfer->refusal_) transfer->refusal_ = std::string(kNotAllowed) + url;
  return 1;
}

void Transfer::open_body(StreamedBody::Wake wake) { streamed_->open(std::move(wake)); }

std::optional<Status> Transfer::body_opened() const { return streamed_->opened(); }

std::size_t Transfer::read_callback(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  std::span<char> into(buffer, size * count);
  if (!transfer->streamed_) {
    const std::vector<std::uint8_t>& body = *transfer->body_;
    std::size_t length = std::min(into.size(), body.size() - transfer->body_offset_);
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(transfer->body_offset_), length,
                into.begin());
    transfer->body_offset_ += length;
    if (length > 0) transfer->body_went_out_ = true;
    return length;
  }
  auto got = transfer->streamed_->read(into);
  if (!got) return CURL_READFUNC_ABORT;
  if (*got) {
    if (**got > 0) transfer->body_went_out_ = true;
    return **got;
  }
  // Nothing read from the disk yet: the disk thread wakes the transfer once there is.
  transfer->send_paused_ = true;
  return CURL_READFUNC_PAUSE;
}

// curl rewinds a body to send it again in two cases: an answer asked for it (a 307 or 308, an
// authentication round), or a kept-alive connection died before any answer, which curl takes for
// one the server had closed while idle. In the second the service may have taken the whole
// request already (it stored the file, then died), and sending it again stores it twice. So a
// rewind is allowed only once an answer has begun to this sending; a refused one fails the
// request, which then says its body went out (FailureKind::kAnswerLost).
int Transfer::seek_callback(void* self, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (!transfer->answer_begun_) return CURL_SEEKFUNC_FAIL;
  transfer->answer_begun_ = false;  // the next sending needs an answer of its own
  if (!transfer->streamed_) {
    if (static_cast<std::uint64_t>(offset) > transfer->body_->size()) return CURL_SEEKFUNC_FAIL;
    transfer->body_offset_ = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
  bool done = transfer->streamed_->seek(static_cast<std::uint64_t>(offset));
  return done ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

std::size_t Transfer::on_header_line(std::string_view line) {
  const std::size_t consumed = line.size();
  if (head_delivered_) return consumed;  // trailers after the body are not part of the head
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);

  if (text.starts_with("HTTP/")) {
    answer_begun_ = true;
    head_ = ResponseHead{};
    redirecting_ = false;
    parse_status_line(text, head_);
    return consumed;
  }
  if (text.empty()) {
    // The end of a head. A 1xx is followed by the real one; a redirect by the next response.
    if (head_.status >= 100 && head_.status < 200) return consumed;
    if (!redirecting_) deliver_head();
    return consumed;
  }
  if ((text.front() == ' ' || text.front() == '\t') && !head_.headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    std::string& value = head_.headers.back().value;
    value += ' ';
    value += trim_line(text);
    return consumed;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return consumed;
  Header header{std::string(text.substr(0, colon)), std::string(trim_line(text.substr(colon + 1)))};
  bool location = head_.status >= 300 && head_.status < 400 && iequals(header.name, "location") &&
                  !header.value.empty();
  head_.headers.push_back(std::move(header));
  if (location) {
    // curl follows every 3xx that has a Location; it must not open a connection the list refuses.
    redirecting_ = true;
    if (!vet_redirect(head_.headers.back().value)) return 0;  // anything but `consumed` aborts
  }
  return consumed;
}

// Resolves the Location against the current URL the way curl will (same API, same flags) and
// judges the result.
bool Transfer::vet_redirect(std::string_view location) {
  std::string current = current_url();
  std::string target_text(location);
  auto base = parse_url(current);
  if (base) {
    CURLU* target = base->get();
    CURLUcode rc = curl_url_set(target, CURLUPART_URL, target_text.c_str(),
                                CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    char* resolved = nullptr;
    if (rc == CURLUE_OK && curl_url_get(target, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
      CurlText owned(resolved);
      target_text = resolved;
      if (allow_list_->admits(location, target)) return true;
    }
  }
  refusal_ = std::string(kNotAllowed) + target_text;
  return false;
}

std::string Transfer::current_url() const {
  char* url = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
    return {};
  }
  return url;
}

std::size_t Transfer::on_body(std::span<const std::uint8_t> bytes) {
  if (!head_delivered_) deliver_head();
  if (ended_) return 0;
  // curl keeps this piece and hands it over again once resumed.
  if (paused_) return CURL_WRITEFUNC_PAUSE;
  if (bytes.empty()) return 0;
  if (handlers_.on_chunk && !handlers_.on_chunk(bytes)) paused_ = true;
  return bytes.size();
}

void Transfer::deliver_head() {
  if (head_delivered_ || ended_) return;
  head_delivered_ = true;
  if (easy_) head_.url = current_url();
  if (handlers_.on_head) handlers_.on_head(std::move(head_));
}

void Transfer::end(std::optional<Error> failure) {
  if (ended_) return;
  ended_ = true;
  // Closed before anyone hears of the end, whoever sees it may change the file; only a disk read
  // under way keeps its file until it returns.
  if (streamed_) streamed_->close();
  if (!head_delivered_) {
    head_delivered_ = true;
    if (handlers_.on_head) handlers_.on_head(failure ? std::move(*failure) : vantrell::fail(""));
    return;
  }
  if (handlers_.on_end) handlers_.on_end(std::move(failure));
}

void Transfer::complete(CURLcode result) {
  if (refusal_) return end(vantrell::fail(*refusal_));
  if (streamed_) {
    if (auto failure = streamed_->failure()) return end(std::move(*failure));
  }
  if (result == CURLE_OK) {
    deliver_head();
    return end(std::nullopt);
  }
  std::string text(trim_line(error_));
  FailureKind kind = failure_kind_of(result);
  // A rewind refused (seek_callback) is a connection that died after the body went out.
  if (result == CURLE_SEND_FAIL_REWIND) kind = FailureKind::kNoAnswer;
  if (kind == FailureKind::kNoAnswer && body_went_out_) kind = FailureKind::kAnswerLost;
  // Once a final answer's head came, the service answered: a body broken off after it is a
  // failed answer, neither one that never came nor one that was lost.
  if (head_delivered_) kind = FailureKind::kNone;
  end(vantrell::fail(text.empty() ? std::string(curl_easy_strerror(result)) : text, kind));
}

void Transfer::fail_with(Error failure) { end(std::move(failure)); }

// Either lets curl go on both ways: a way that has to wait still pauses itself again in its
// callback, and none can stay paused with no one left to wake it.
void Transfer::resume() {
  if (!paused_) return;
  paused_ = false;
  if (easy_) {
    send_paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  } else {
    pump_local();
  }
}

void Transfer::continue_sending() {
  if (!send_paused_ || ended_) return;
  send_paused_ = false;
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

void Transfer::pump_local() {
  deliver_head();
  while (!ended_ && !paused_ && local_offset_ < local_body_.size()) {
    std::size_t size = std::min(kLocalChunk, local_body_.size() - local_offset_);
    std::span<const std::uint8_t> chunk(local_body_.data() + local_offset_, size);
    local_offset_ += size;
    if (handlers_.on_chunk && !handlers_.on_chunk(chunk)) paused_ = true;
  }
  if (local_offset_ == local_body_.size()) end(std::nullopt);
}

}  // namespace vantrell::bridge
