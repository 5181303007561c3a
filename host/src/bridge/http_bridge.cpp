#include "bridge/http_bridge.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include "bridge/cookie_store.h"
#include "bridge/curl_handles.h"
#include "bridge/request_preparation.h"
#include "bridge/transfer.h"
#include "lib/serial_worker.h"

namespace vantrell::bridge {
namespace {

constexpr int kIdlePollMs = 1000;

// libcurl's one-time global set-up is not safe to race with other curl calls; do it once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Requests run on one network thread that drives a curl multi handle. Other threads only queue
// commands (start, cancel, resume) and wake the thread, so no caller waits for the network. The
// files of bodies sent from disk are opened and read on a disk thread of their own, so no request
// waits for a disk either.
class CurlHttpBridge final : public HttpBridge {
 public:
  CurlHttpBridge(Config config, std::unique_ptr<CookieStore> cookies, CurlMulti multi,
                 std::unique_ptr<SerialWorker> disk)
      : config_(std::move(config)),
        cookies_(std::move(cookies)),
        multi_(std::move(multi)),
        disk_(std::move(disk)),
        jar_open_(!config_.cookie_key_pending) {}

  ~CurlHttpBridge() override {
    post(Command{Command::kStop, 0, nullptr});
    if (thread_.joinable()) thread_.join();
    cookies_->save_if_changed();
  }

  Status start_thread() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return fail(std::string("cannot start the network thread: ") + error.what());
    }
    return Unit{};
  }

  Result<RequestId> send(Request request, Handlers handlers) override {
    auto prepared = prepare_request(request, config_);
    if (!prepared) return prepared.error();
    RequestId id = next_id_.fetch_add(1);
    std::unique_ptr<Transfer> transfer;
    if (auto* local = std::get_if<LocalResponse>(&prepared.value())) {
      transfer = Transfer::for_local(id, std::move(*local), std::move(handlers));
    } else {
      auto made =
          Transfer::for_network(id, std::get<NetworkRequest>(std::move(prepared.value())),
                                std::move(request.body), std::move(request.body_parts),
                                std::move(handlers), config_.allow_list, cookies_->share(), *disk_);
      if (!made) return made.error();
      transfer = std::move(made.value());
      transfer->fail_when_stalled(config_.stall_limit);
    }
    post(Command{Command::kStart, id, std::move(transfer)});
    return id;
  }

  void cancel(RequestId id) override { post(Command{Command::kCancel, id, nullptr}); }
  void resume(RequestId id) override { post(Command{Command::kResume, id, nullptr}); }
  void open_cookie_jar(std::optional<CookieKey> key) override {
    post(Command{Command::kOpenJar, 0, nullptr, std::move(key)});
  }
  void flush_cookies() override { cookies_->save(); }

 private:
  struct Command {
    enum Kind { kStart, kCancel, kResume, kBodyReady, kOpenJar, kStop } kind;
    RequestId id;
    std::unique_ptr<Transfer> transfer;
    std::optional<CookieKey> key = std::nullopt;  // kOpenJar
  };

  void post(Command command) {
    {
      std::lock_guard guard(commands_mutex_);
      commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_.get());
  }

  // The network thread.
  void run() {
    while (true) {
      std::deque<Command> batch;
      {
        std::lock_guard guard(commands_mutex_);
        batch.swap(commands_);
      }
      for (Command& command : batch) {
        if (command.kind == Command::kStop) return stop_all();
        handle(command);
      }
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      collect_finished();
      curl_multi_poll(multi_.get(), nullptr, 0, kIdlePollMs, nullptr);
    }
  }

  void handle(Command& command) {
    switch (command.kind) {
      case Command::kStart:
        return start(std::move(command.transfer));
      case Command::kCancel:
        return end(command.id, fail(FailureKind::kCancelled));
      case Command::kOpenJar:
        return open_jar(std::move(command.key));
      case Command::kResume:
        if (auto found = transfers_.find(command.id); found != transfers_.end()) {
          found->second->resume();
          if (found->second->ended()) transfers_.erase(found);
        }
        return;
      case Command::kBodyReady:
        return body_ready(command.id);
      case Command::kStop:
        return;
    }
  }

  void open_jar(std::optional<CookieKey> key) {
    if (jar_open_) return;
    if (key && !config_.cookie_jar_path.empty()) {
      cookies_->attach_file(CookieJarFile::at(config_.cookie_jar_path, std::move(*key)));
    }
    jar_open_ = true;
    std::deque<std::unique_ptr<Transfer>> waiting;
    waiting.swap(waiting_for_jar_);
    for (auto& transfer : waiting) start(std::move(transfer));
  }

  void start(std::unique_ptr<Transfer> transfer) {
    Transfer& started = *transfer;
    // A request to the network needs the cookies of earlier runs; a data: URL does not.
    if (!jar_open_ && started.easy() != nullptr) {
      waiting_for_jar_.push_back(std::move(transfer));
      return;
    }
    if (started.easy() == nullptr) {
      started.pump_local();
      if (!started.ended()) transfers_.emplace(started.id(), std::move(transfer));
      return;
    }
    if (started.streams_body()) {
      // Its files are opened and checked on the disk thread; it connects once they are.
      started.open_body([this, id = started.id()] {
        post(Command{Command::kBodyReady, id, nullptr});
      });
      opening_.emplace(started.id(), std::move(transfer));
      return;
    }
    connect(std::move(transfer));
  }

  void connect(std::unique_ptr<Transfer> transfer) {
    CURLMcode rc = curl_multi_add_handle(multi_.get(), transfer->easy());
    if (rc != CURLM_OK) return transfer->fail_with(fail(curl_multi_strerror(rc)));
    transfers_.emplace(transfer->id(), std::move(transfer));
  }

  // The disk thread has news for a body: its files are open, or the bytes it paused for are read.
  void body_ready(RequestId id) {
    if (auto opening = opening_.find(id); opening != opening_.end()) {
      std::optional<Status> opened = opening->second->body_opened();
      if (!opened) return;
      std::unique_ptr<Transfer> transfer = std::move(opening->second);
      opening_.erase(opening);
      if (!*opened) return transfer->fail_with(opened->error());
      return connect(std::move(transfer));
    }
    if (auto found = transfers_.find(id); found != transfers_.end()) {
      found->second->continue_sending();
    }
  }

  // Ends a request that has not finished by itself (cancel, shutdown).
  void end(RequestId id, const Error& failure) {
    auto waiting = std::ranges::find(waiting_for_jar_, id, &Transfer::id);
    if (waiting != waiting_for_jar_.end()) {
      std::unique_ptr<Transfer> transfer = std::move(*waiting);
      waiting_for_jar_.erase(waiting);
      return transfer->fail_with(failure);
    }
    if (auto opening = opening_.find(id); opening != opening_.end()) {
      std::unique_ptr<Transfer> transfer = std::move(opening->second);
      opening_.erase(opening);
      return transfer->fail_with(failure);
    }
    auto found = transfers_.find(id);
    if (found == transfers_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers_.erase(found);
    if (transfer->easy() != nullptr) {
      curl_multi_remove_handle(multi_.get(), transfer->easy());
      cookies_->save_if_changed();  // the head may have set cookies before the cancellation
    }
    transfer->fail_with(failure);
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;  // the message dies with the removal below
      char* owner = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
      auto* transfer = reinterpret_cast<Transfer*>(owner);
      auto found = transfers_.find(transfer->id());
      curl_multi_remove_handle(multi_.get(), easy);
      std::unique_ptr<Transfer> done = std::move(found->second);
      transfers_.erase(found);
      // Written before on_end, so whoever sees the end finds the jar on disk.
      cookies_->save_if_changed();
      done->complete(result);
    }
  }

  void stop_all() {
    while (!waiting_for_jar_.empty())
      end(waiting_for_jar_.front()->id(), fail(FailureKind::kCancelled));
    while (!opening_.empty()) end(opening_.begin()->first, fail(FailureKind::kCancelled));
    while (!transfers_.empty()) end(transfers_.begin()->first, fail(FailureKind::kCancelled));
  }

  const Config config_;
  std::unique_ptr<CookieStore> cookies_;  // outlives every handle attached to its share
  CurlMulti multi_;
  // Its tasks hold what they use; no body calls back into the bridge once the network thread has
  // ended it.
  std::unique_ptr<SerialWorker> disk_;
  std::mutex commands_mutex_;
  std::deque<Command> commands_;
  std::atomic<RequestId> next_id_{1};
  // Network thread only.
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> transfers_;
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> opening_;  // their files, on the disk
  bool jar_open_;
  std::deque<std::unique_ptr<Transfer>> waiting_for_jar_;  // in the order they were sent
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<HttpBridge>> HttpBridge::create(Config config) {
  init_curl_once();
  std::optional<CookieJarFile> jar_file;
  if (!config.cookie_jar_path.empty() && config.cookie_key && !config.cookie_key_pending) {
    jar_file = CookieJarFile::at(config.cookie_jar_path, *config.cookie_key);
  }
  auto cookies = CookieStore::open(std::move(jar_file));
  if (!cookies) return cookies.error();
  CurlMulti multi(curl_multi_init());
  if (!multi) return fail("cannot create the HTTP client: out of memory");
  auto disk = SerialWorker::start();
  if (!disk) return disk.error();
  auto bridge = std::make_unique<CurlHttpBridge>(std::move(config), std::move(cookies.value()),
                                                 std::move(multi), std::move(disk).value());
  Status started = bridge->start_thread();
  if (!started) return started.error();
  return std::unique_ptr<HttpBridge>(std::move(bridge));
}

}  // namespace vantrell::bridge
