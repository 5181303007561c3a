// The uploads not sent yet, through the calls the page makes, over the real list in a folder and
// the real worker: kept by account, found again by the files handed over, never by a path.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "../support/dispatched_call.h"
#include "../support/temp_folder.h"
#include "channel/unsent_calls.h"
#include "lib/commands.h"

namespace vantrell {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class UnsentChannel : public ::testing::Test {
 protected:
  UnsentChannel() { calls_->register_calls(dispatcher_); }

  Result<Json> call(std::string_view name, const Json& args) {
    return test_support::dispatched_call(dispatcher_, name, args);
  }
  Json ok(std::string_view name, const Json& args) {
    return test_support::dispatched_ok(dispatcher_, name, args);
  }

  // Drops a file of `name` on the window and lists the drop, as the page does; its id.
  std::uint64_t dropped(const std::string& name) {
    const fs::path path = desktop_ / name;
    std::ofstream(path, std::ios::binary) << "bytes of " << name;
    files_.dropped({path});
    auto listed = files_.take_drop();
    EXPECT_TRUE(listed);
    return listed->at(0).id;
  }

  static Json queued(const std::string& key, const Json& file) {
    return {{"key", key}, {"file", file}, {"patient", {{"id", "p1"}}}, {"queuedAt", 5}};
  }

  TempFolder desktop_{"vantrell-desktop"};
  TempFolder data_{"vantrell-data"};
  files::HandedFiles files_;
  CallDispatcher dispatcher_;
  std::unique_ptr<UnsentCalls> calls_ =
      std::make_unique<UnsentCalls>(data_.path(), files_, std::make_unique<SerialWorker>(),
                                    [](std::function<void()> task) { task(); });
};

TEST_F(UnsentChannel, KeepsEachAccountsQueueForItsNextStartOnly) {
  const auto id = dropped("scan.jpg");
  EXPECT_EQ(ok(commands::kUnsentOpen, {{"account", "ada"}}), Json::array());
  EXPECT_EQ(ok(commands::kUnsentAdd,
               {{"items", {queued("k1", {{"id", id}}), queued("k2", {{"id", 999}})}}}),
            Json({{"notKept", {"k2"}}}));

  // The next start: another account sees nothing; the same one is offered the file, by name.
  calls_.reset();
  calls_ = std::make_unique<UnsentCalls>(data_.path(), files_, std::make_unique<SerialWorker>(),
                                         [](std::function<void()> task) { task(); });
  calls_->register_calls(dispatcher_ = CallDispatcher());
  EXPECT_EQ(ok(commands::kUnsentOpen, {{"account", "bob"}}), Json::array());
  const Json kept = ok(commands::kUnsentOpen, {{"account", "ada"}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["key"], "k1");
  EXPECT_EQ(kept[0]["name"], "scan.jpg");
  EXPECT_EQ(kept[0]["patient"], Json({{"id", "p1"}}));
  EXPECT_FALSE(kept.dump().find(desktop_.path().string()) != std::string::npos)
      << "the page never learns a path";

  // Handed back as a file of a new drop, which the page can then read.
  const Json back = ok(commands::kUnsentHandBack, {{"keys", {"k1"}}});
  ASSERT_EQ(back.size(), 1u);
  ASSERT_TRUE(back[0].contains("file")) << back.dump();
  const auto again = back[0]["file"]["id"].get<std::uint64_t>();
  EXPECT_NE(again, id);
  EXPECT_TRUE(files_.open(again));

  // What became of a file that went.
  fs::remove(desktop_ / "scan.jpg");
  EXPECT_EQ(ok(commands::kUnsentHandBack, {{"keys", {"k1"}}})[0]["problem"], "gone");
  ok(commands::kUnsentRemove, {{"keys", {"k1"}}});
  EXPECT_EQ(ok(commands::kUnsentHandBack, {{"keys", {"k1"}}}), Json::array());
}

TEST_F(UnsentChannel, NothingIsKeptBeforeAnAccountIsBound) {
  const auto id = dropped("scan.jpg");
  EXPECT_FALSE(call(commands::kUnsentAdd, {{"items", {queued("k1", {{"id", id}})}}}));
  EXPECT_FALSE(call(commands::kUnsentOpen, {{"account", ""}}));
}

// The account is the page's text; the file's name is a digest of it, in the folder, whatever the
// text holds.
TEST(UnsentFile, IsNamedByADigestOfTheAccount) {
  const fs::path folder = "/data/app";
  const auto ada = UnsentCalls::file_of(folder, "ada\norg-1");
  EXPECT_EQ(ada.parent_path(), folder);
  EXPECT_EQ(ada, UnsentCalls::file_of(folder, "ada\norg-1"));
  EXPECT_NE(ada, UnsentCalls::file_of(folder, "ada\norg-2"));
  EXPECT_EQ(UnsentCalls::file_of(folder, "../../etc/passwd").parent_path(), folder);
}

}  // namespace
}  // namespace vantrell
