#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/descriptors_used_up.h"
#include "../support/leased_file.h"
#include "../support/swapped_files.h"
#include "bridge/http_bridge.h"
#include "bridge_test_support.h"
#include "loopback_server.h"

// Bodies whose files go out straight from disk: the same bytes on the wire as the same body given
// as bytes, and never a complete request when a file is not what was chosen.
namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;
using test_support::Collector;
using test_support::DescriptorsUsedUp;
using test_support::Exchange;
using test_support::fetch;
using test_support::FifoLetGo;
using test_support::LoopbackServer;
using test_support::make_bridge;
using test_support::Outcome;
using test_support::pattern;
using test_support::ReceivedRequest;
using test_support::TempDir;
using ::testing::IsEmpty;

constexpr std::string_view kBoundary = "----VantrellFormBoundary7MA4YWxkTrZu0gW";
constexpr std::size_t kMiB = 1 << 20;

// A time well in the past, so that any write to a file afterwards gives it another time.
const fs::file_time_type kChosenAt = fs::file_time_type::clock::now() - std::chrono::hours(1);

// One piece of a test body: text of the form, or the contents of a file on disk.
struct Piece {
  std::string bytes;
  bool on_disk = false;
};

Piece text(std::string bytes) { return {std::move(bytes), false}; }
Piece file(std::string bytes) { return {std::move(bytes), true}; }

// The file at `path` as the user chooses it: which file it is, with its size and time.
platform::ChosenFile chosen_at(const fs::path& path) {
  auto chosen = platform::take_as_chosen(path);
  if (!chosen) throw std::runtime_error(chosen.error().message);
  return chosen.value();
}

platform::ChosenFile write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  fs::last_write_time(path, kChosenAt);
  return chosen_at(path);
}

// A large file that costs no disk: its bytes read as zeros.
platform::ChosenFile sparse_file(const fs::path& path, std::uintmax_t size) {
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, size);
  fs::last_write_time(path, kChosenAt);
  return chosen_at(path);
}

BytesPart bytes_part(std::string_view text) { return BytesPart{{text.begin(), text.end()}}; }

std::string form_head(std::string_view filename) {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"patientId\"\r\n\r\npat_42\r\n--" +
         std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string form_tail() { return "\r\n--" + std::string(kBoundary) + "--\r\n"; }

Request upload(std::string url, std::string method = "POST") {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer token"},
                     {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
  return request;
}

// The form around one file, as parts.
std::vector<BodyPart> form_around(const platform::ChosenFile& file) {
  return {bytes_part(form_head(file.path.filename().string())), file, bytes_part(form_tail())};
}

// A change made to a chosen file, and why it must be caught.
struct FileChange {
  const char* reason;
  std::function<void(const fs::path&)> apply;
};

// Changes that keep the file's time, so only its size or its bytes tell.
void grow_keeping_time(const fs::path& path) {
  std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
  fs::last_write_time(path, kChosenAt);
}
void shrink_keeping_time(const fs::path& path, std::uintmax_t size) {
  fs::resize_file(path, size);
  fs::last_write_time(path, kChosenAt);
}

// Whether this process, the bridge's, has the file open.
bool is_open_here(const fs::path& path) {
  const fs::path target = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == target) return true;
  }
  return false;
}

// Whether the file is closed, at once or as soon as a read of it under way on the bridge's disk
// thread returns.
bool closes(const fs::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + Collector::kPatience;
  while (is_open_here(path)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A server that holds every request's body unread until let go: a large upload stops mid-way,
// with the bridge in the middle of reading its file.
class HoldingServer {
 public:
  HoldingServer()
      : server_([](Exchange& exchange) { exchange.respond(200, "OK", {}); },
                [this](Exchange&) { hold(); }) {}
  ~HoldingServer() { let_go(); }  // before the server, which waits for its threads

  // Waits until a request's body is being held.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, Collector::kPatience, [&] { return held_; });
  }
  void let_go() {
    std::lock_guard guard(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  LoopbackServer& server() { return server_; }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, Collector::kPatience, [&] { return let_go_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool let_go_ = false;
  LoopbackServer server_;  // last: its threads stop before what they use goes
};

TEST(FileBody, GoesOutByteForByteAsTheSameBodyInBytes) {
  struct Row {
    const char* reason;
    std::string method;
    std::vector<Piece> pieces;
  };
  const std::vector<Row> rows = {
      {"an empty file in a form",
       "POST",
       {text(form_head("empty.bin")), file(""), text(form_tail())}},
      {"a one-byte file", "POST", {text(form_head("one.bin")), file("x"), text(form_tail())}},
      {"a 25 MiB file",
       "POST",
       {text(form_head("scan.dcm")), file(pattern(25 * kMiB)), text(form_tail())}},
      {"two files with an empty text between them",
       "POST",
       {text(form_head("a.stl")), file(pattern(70000)), text(""), file("tail"), text(form_tail())}},
      {"a file alone", "POST", {file(pattern(3 * kMiB + 17))}},
      {"PUT sends its parts as POST does", "PUT", {text("lead-in:"), file(pattern(1000))}},
      {"no parts at all: an empty body", "POST", {}},
  };
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  TempDir dir;
  for (const Row& row : rows) {
    std::string expected;
    std::vector<BodyPart> parts;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      const Piece& piece = row.pieces[i];
      expected += piece.bytes;
      if (piece.on_disk) {
        parts.push_back(write_file(dir / ("file-" + std::to_string(i)), piece.bytes));
      } else {
        parts.push_back(bytes_part(piece.bytes));
      }
    }
    Request from_disk = upload(server.url("/files"), row.method);
    from_disk.body_parts = std::move(parts);
    Request in_memory = upload(server.url("/files"), row.method);
    in_memory.body = std::vector<std::uint8_t>(expected.begin(), expected.end());

    Outcome streamed = fetch(*bridge, std::move(from_disk));
    ASSERT_TRUE(streamed.head) << row.reason << ": " << streamed.head_error.value_or("");
    EXPECT_FALSE(streamed.end_error) << row.reason;
    const ReceivedRequest sent = server.requests().back();
    ASSERT_TRUE(fetch(*bridge, std::move(in_memory)).head) << row.reason;
    const ReceivedRequest reference = server.requests().back();

    EXPECT_EQ(sent.method, row.method) << row.reason;
    EXPECT_EQ(sent.headers, reference.headers) << row.reason;
    EXPECT_TRUE(sent.body == expected) << row.reason << ": " << sent.body.size() << " bytes sent";
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(expected.size())) << row.reason;
    EXPECT_EQ(sent.header("Transfer-Encoding"), std::nullopt) << row.reason;
    EXPECT_EQ(sent.header("Expect"), std::nullopt) << row.reason;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      if (row.pieces[i].on_disk) {
        EXPECT_FALSE(is_open_here(dir / ("file-" + std::to_string(i)))) << row.reason;
      }
    }
  }
}

TEST(FileBody, AFileChangedBeforeSendingFailsWithoutAConnection) {
  const std::vector<FileChange> rows = {
      {"grown, its time put back", grow_keeping_time},
      {"shrunk, its time put back", [](const fs::path& path) { shrink_keeping_time(path, 10); }},
      {"touched: same bytes, another time",
       [](const fs::path& path) {
         fs::last_write_time(path, kChosenAt + std::chrono::seconds(1));
       }},
      {"removed", [](const fs::path& path) { fs::remove(path); }},
      {"swapped for a link to another file of the same size and time",
       test_support::swap_for_link_to_twin},
      {"another file of the same size and time moved over it", test_support::move_twin_over},
  };
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  TempDir dir;
  for (const FileChange& row : rows) {
    fs::remove(dir / "photo.jpg");  // a link left by the row before is not written through
    const platform::ChosenFile chosen = write_file(dir / "photo.jpg", pattern(5000));
    row.apply(chosen.path);
    Request request = upload(server.url("/files"));
    request.body_parts = form_around(chosen);
    Outcome outcome = fetch(*bridge, std::move(request));
    EXPECT_FALSE(outcome.head) << row.reason;
    EXPECT_EQ(outcome.head_kind, FailureKind::kFileChanged) << row.reason;
  }
  EXPECT_EQ(server.connections(), 0);
}

// A FIFO never ends a read, and on a share that stopped answering neither does a file: neither may
// hold the requests that have nothing to do with it.
TEST(FileBody, AFileSwappedForAFifoFailsAloneWhileOtherRequestsAreAnswered) {
  // Made before the bridge, so that they outlive whatever it still has under way at the end.
  Collector uploading;
  Collector listing;
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}, "listed"); });
  auto bridge = make_bridge();
  TempDir dir;
  const platform::ChosenFile chosen = write_file(dir / "photo.jpg", pattern(5000));
  test_support::swap_for_fifo(chosen.path);
  FifoLetGo let_go(chosen.path);
  Request request = upload(server.url("/files"));
  request.body_parts = form_around(chosen);
  ASSERT_TRUE(bridge->send(std::move(request), uploading.handlers()));

  Request list;
  list.url = server.url("/patients");
  ASSERT_TRUE(bridge->send(std::move(list), listing.handlers()));
  Outcome listed = listing.finish();
  EXPECT_TRUE(listed.head) << "sent after the upload, answered all the same: "
                           << listed.head_error.value_or("no answer");
  EXPECT_EQ(listed.body, "listed");
  if (!listed.head) let_go.now();  // the bridge is stuck on the FIFO: free it to end the test

  Outcome uploaded = uploading.finish();
  EXPECT_EQ(uploaded.head_kind, FailureKind::kFileChanged);
  EXPECT_EQ(server.requests().size(), 1u) << "the upload never reached the server";
}

TEST(FileBody, AFileAnotherProgramHoldsALeaseOnFailsAtOnceSayingItIsInUse) {
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  TempDir dir;
  const platform::ChosenFile chosen = write_file(dir / "scan.dcm", pattern(5000));
  test_support::LeasedFile lease(chosen.path);
  Request request = upload(server.url("/files"));
  request.body_parts = form_around(chosen);
  Outcome outcome = fetch(*bridge, std::move(request));
  EXPECT_EQ(outcome.head_kind, FailureKind::kFileInUse);
  EXPECT_EQ(server.connections(), 0);
}

TEST(FileBody, PastTheOpenFileLimitTheUploadSaysSoInsteadOfBlamingTheFile) {
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  TempDir dir;
  const platform::ChosenFile chosen = write_file(dir / "scan.dcm", pattern(5000));
  const auto send = [&] {
    Request request = upload(server.url("/files"));
    request.body_parts = form_around(chosen);
    return fetch(*bridge, std::move(request));
  };
  Outcome sent = send();
  EXPECT_TRUE(sent.head) << "while files can be opened: " << sent.head_error.value_or("");

  Outcome refused;
  {
    DescriptorsUsedUp used_up;
    ASSERT_TRUE(used_up.reached());
    refused = send();
  }
  EXPECT_EQ(refused.head_kind, FailureKind::kTooManyOpenFiles);
  EXPECT_EQ(server.requests().size(), 1u) << "the refused upload never reached the server";
}

TEST(FileBody, AFileChangedWhileSendingFailsInsteadOfCompleting) {
  // The file is far larger than what the held connection can take in, so the bridge has yet to
  // reach its end when it changes.
  constexpr std::uintmax_t kSize = 64 * kMiB;
  const std::vector<FileChange> rows = {
      {"truncated, its time put back: it gives fewer bytes",
       [](const fs::path& path) { shrink_keeping_time(path, kMiB); }},
      {"grown, its time put back: it gives more bytes", grow_keeping_time},
      {"rewritten near its end, same size: its time tells",
       [](const fs::path& path) {
         std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
         stream.seekp(std::streamoff(kSize - 100));
         stream << "different bytes";
       }},
  };
  TempDir dir;
  for (const FileChange& row : rows) {
    HoldingServer holding;
    auto bridge = make_bridge();
    const platform::ChosenFile chosen = sparse_file(dir / "archive.zip", kSize);
    Request request = upload(holding.server().url("/files"));
    request.body_parts = form_around(chosen);
    Collector collector;
    ASSERT_TRUE(bridge->send(std::move(request), collector.handlers())) << row.reason;
    ASSERT_TRUE(holding.wait_until_held()) << row.reason;
    row.apply(chosen.path);
    holding.let_go();
    Outcome outcome = collector.finish();
    EXPECT_FALSE(outcome.head) << row.reason;
    EXPECT_EQ(outcome.head_kind, FailureKind::kFileChanged) << row.reason;
    EXPECT_THAT(holding.server().requests(), IsEmpty()) << row.reason << ": no request completed";
  }
}

TEST(FileBody, ARedirectThatKeepsTheBodySendsTheSameBytesAgain) {
  struct Row {
    int status;
    std::string method_after;
    bool body_again;
  };
  const std::vector<Row> rows = {
      {307, "POST", true},
      {308, "POST", true},
      {303, "GET", false},  // a See Other continues as GET without a body, as with bytes
  };
  TempDir dir;
  const platform::ChosenFile chosen = write_file(dir / "model.stl", pattern(3 * kMiB));
  const std::string expected = form_head("model.stl") + pattern(3 * kMiB) + form_tail();
  for (const Row& row : rows) {
    LoopbackServer server([&](Exchange& exchange) {
      if (exchange.request().target == "/files") {
        exchange.respond(row.status, "Elsewhere", {{"Location", "/files/again"}});
      } else {
        exchange.respond(200, "OK", {}, "stored");
      }
    });
    auto bridge = make_bridge();
    Request request = upload(server.url("/files"));
    request.body_parts = form_around(chosen);
    Outcome outcome = fetch(*bridge, std::move(request));
    ASSERT_TRUE(outcome.head) << row.status << ": " << outcome.head_error.value_or("");
    EXPECT_EQ(outcome.head->url, server.url("/files/again")) << row.status;
    EXPECT_EQ(outcome.body, "stored") << row.status;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << row.status;
    EXPECT_TRUE(requests[0].body == expected) << row.status;
    EXPECT_EQ(requests[1].method, row.method_after) << row.status;
    EXPECT_TRUE(requests[1].body == (row.body_again ? expected : "")) << row.status;
    EXPECT_EQ(requests[1].header("Content-Length"),
              row.body_again ? std::optional(std::to_string(expected.size())) : std::nullopt)
        << row.status;
    EXPECT_FALSE(is_open_here(chosen.path)) << row.status;
  }
}

TEST(FileBody, CancellingMidUploadClosesTheFile) {
  HoldingServer holding;
  auto bridge = make_bridge();
  TempDir dir;
  const platform::ChosenFile chosen = sparse_file(dir / "scan.dcm", 64 * kMiB);
  Request request = upload(holding.server().url("/files"));
  request.body_parts = form_around(chosen);
  Collector collector;
  auto id = bridge->send(std::move(request), collector.handlers());
  ASSERT_TRUE(id);
  ASSERT_TRUE(holding.wait_until_held());
  EXPECT_TRUE(is_open_here(chosen.path)) << "open while its bytes are being sent";
  bridge->cancel(*id);
  Outcome outcome = collector.finish();
  EXPECT_EQ(outcome.head_error, "request cancelled");
  EXPECT_TRUE(closes(chosen.path)) << "closed once the cancellation is heard of";
}

TEST(FileBody, HeadSendsNoBodyAndOpensNoFile) {
  LoopbackServer server([](Exchange& exchange) { exchange.respond(200, "OK", {}); });
  auto bridge = make_bridge();
  TempDir dir;
  const platform::ChosenFile gone{dir / "never-written.pdf", 100, kChosenAt, {}};
  Request request = upload(server.url("/files"), "HEAD");
  request.body_parts = form_around(gone);
  Outcome outcome = fetch(*bridge, std::move(request));
  ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "HEAD");
  EXPECT_EQ(sent.header("Content-Length"), std::nullopt);
  EXPECT_EQ(sent.body, "");
}

}  // namespace
}  // namespace vantrell::bridge
