// Looking up the files the user handed over when one of them holds the program up: another
// program holds it, it turns into a FIFO the moment it is opened, or its share stops answering.
// The page's reads of other files are answered all the while, and a look-up never waits for
// another program or a FIFO. The files workers are real threads here.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../channel/recorded_page.h"
#include "../support/leased_file.h"
#include "../support/swapped_files.h"
#include "../support/temp_folder.h"
#include "channel/call_channel.h"
#include "channel/handed_file_calls.h"
#include "held_reads.h"
#include "lib/commands.h"
#include "lib/serial_worker.h"
#include "swapped_at_open.h"

namespace vantrell {
namespace {

namespace fs = std::filesystem;
using test_support::RecordedPage;

constexpr std::string_view kOrigin = "vantrell://localhost";
// Answers come within milliseconds; a worker held by a file would give none for much longer.
constexpr std::chrono::seconds kPatience{20};

// A JPEG photo's first bytes, under a name that says nothing: its type needs a look inside.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0", 14);

// The window's thread, played by the test's: the workers post their answers here, and the test
// runs them while it waits for one.
class WindowThread {
 public:
  Poster poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard guard(mutex_);
        tasks_.push_back(std::move(task));
      }
      posted_.notify_all();
    };
  }

  // Runs posted tasks until `done` holds; false if patience runs out first.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

std::int64_t unix_ms(const fs::path& path) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(
             file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
      .count();
}

class HandedFileLookUps : public ::testing::Test {
 protected:
  HandedFileLookUps() { calls.register_calls(dispatcher); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(desktop / name, std::ios::binary) << bytes;
  }

  std::shared_ptr<RecordedPage> call(std::string_view command,
                                     std::optional<std::uint64_t> rid = {},
                                     const Json& args = Json::object()) {
    IncomingCall incoming = test_support::page_call(command, kOrigin, rid, args);
    auto page = std::make_shared<RecordedPage>();
    channel.handle(std::move(incoming), page);
    return page;
  }

  bool answered(const std::shared_ptr<RecordedPage>& page) {
    return window.run_until([&] { return !page->answers.empty() || page->body; });
  }

  // The id of the file `name` in a drop of it alone.
  std::uint64_t dropped_and_listed(const std::string& name) {
    files.dropped({desktop / name});
    auto page = call(commands::kHandedFiles);
    if (!answered(page) || page->answers.empty()) return 0;
    const Json listed = Json::parse(page->answers.front());
    return listed.empty() ? 0 : listed[0]["id"].get<std::uint64_t>();
  }

  // Whether the page reads the listed file `id` to its end, and gets `bytes`.
  ::testing::AssertionResult reads_whole(std::uint64_t id, const std::string& bytes) {
    auto page = call(commands::kHandedFileRead, id);
    if (!answered(page)) return ::testing::AssertionFailure() << "no answer to the read";
    if (!page->body) return ::testing::AssertionFailure() << page->only_answer();
    std::string got;
    for (bool ended = false; !ended;) {
      bool given = false;
      std::optional<Error> error;
      page->body->read(64 * 1024, [&](BodyStream::Piece piece) {
        got.append(piece.bytes.begin(), piece.bytes.end());
        ended = piece.end;
        error = piece.error;
        given = true;
      });
      if (!window.run_until([&] { return given; })) {
        return ::testing::AssertionFailure() << "the read stopped after " << got.size() << " bytes";
      }
      if (error) return ::testing::AssertionFailure() << error->message;
    }
    if (got != bytes) return ::testing::AssertionFailure() << "other bytes: " << got;
    return ::testing::AssertionSuccess();
  }

  test_support::TempFolder desktop{"vantrell-look-ups"};
  WindowThread window;
  files::HandedFiles files;
  HandedFileCalls calls{
      files, [this](std::function<void()> task) { look_ups.post(std::move(task)); },
      [this](std::function<void()> task) { reads.post(std::move(task)); }, window.poster()};
  CallDispatcher dispatcher;
  PermissionGrant grant{"main", std::string(kOrigin)};
  CallChannel channel{grant, dispatcher};
  // Last: they are joined first, while everything their tasks use is still there.
  SerialWorker look_ups;
  SerialWorker reads;
};

TEST_F(HandedFileLookUps, AFileAnotherProgramHoldsIsListedAtOnceAndHoldsNoRead) {
  write("other.pdf", "other bytes");
  const std::uint64_t other = dropped_and_listed("other.pdf");
  write("scan", kJpeg);
  test_support::LeasedFile lease(desktop / "scan");
  files.dropped({desktop / "scan"});

  auto listing = call(commands::kHandedFiles);
  EXPECT_TRUE(reads_whole(other, "other bytes")) << "while a held file is looked up";
  const bool listed = answered(listing);
  EXPECT_TRUE(listed) << "the listing waits for the program that holds a file";
  lease.release();  // a look-up that waits goes on now, and the test can end
  if (!listed) answered(listing);
  ASSERT_EQ(listing->answers.size(), 1u);
  const Json files_listed = Json::parse(listing->answers.front());
  ASSERT_EQ(files_listed.size(), 1u);
  EXPECT_EQ(files_listed[0]["name"], "scan");
  EXPECT_EQ(files_listed[0]["type"], nullptr) << "its name does not say, and its bytes are held";
}

TEST_F(HandedFileLookUps, AFileThatTurnsIntoAFifoAsItIsOpenedHoldsNothing) {
  write("other.pdf", "other bytes");
  const std::uint64_t other = dropped_and_listed("other.pdf");
  write("scan", kJpeg);
  calls.picked({desktop / "scan"});
  test_support::SwappedAtOpen swapped(desktop / "scan", test_support::swap_for_fifo);
  test_support::FifoLetGo let_go(desktop / "scan");

  auto type =
      call(commands::kHandedFileType, std::nullopt,
           {{"name", "scan"}, {"size", kJpeg.size()}, {"lastModified", unix_ms(desktop / "scan")}});
  EXPECT_TRUE(reads_whole(other, "other bytes")) << "while the FIFO is looked up";
  const bool typed = answered(type);
  EXPECT_TRUE(typed) << "the look-up waits for someone to write to the FIFO";
  if (!typed) {
    let_go.now();
    answered(type);
  }
  EXPECT_TRUE(swapped.swapped()) << "the look-up opened the file";
  EXPECT_EQ(type->only_answer(), "null") << "a FIFO has no type of a file chosen";
}

TEST_F(HandedFileLookUps, AFileOnAShareThatStoppedAnsweringHoldsOnlyItsOwnLookUp) {
  write("other.pdf", "other bytes");
  const std::uint64_t other = dropped_and_listed("other.pdf");
  write("scan", kJpeg);
  files.dropped({desktop / "scan"});
  test_support::HeldReads held(desktop / "scan");

  auto listing = call(commands::kHandedFiles);
  ASSERT_TRUE(held.wait_until_held());
  EXPECT_TRUE(reads_whole(other, "other bytes")) << "while another file's look-up waits";
  EXPECT_TRUE(listing->answers.empty()) << "the look-up waits for its disk";

  // Once the share answers, the look-up ends with what the bytes say.
  held.let_go();
  ASSERT_TRUE(answered(listing));
  EXPECT_EQ(Json::parse(listing->only_answer())[0]["type"], "image/jpeg");
}

}  // namespace
}  // namespace vantrell
