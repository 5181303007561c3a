/*
 * Tests the service that owns the open stores: which names it accepts, how a name maps to one
 * shared store, and when contents reach the disk. A store's set() alters memory alone; the caller
 * then reports it with changed(), which schedules a delayed write unless autosave is off, and
 * write_all() writes the open stores at once. The tests watch a store's saves() count to learn
 * when a write has succeeded. To show that no further write follows, they sleep for a quiet period
 * and look again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "store/store_service.h"
#include "store_test_support.h"

namespace vantrell::store {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::names_in;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Long enough past the autosave delay that a second write, had one been due, would have happened.
constexpr auto kQuietPeriod = std::chrono::milliseconds(400);

// A name can break several rules, and the expected message shows which is reported first: an
// absolute path before a separator, and a separator before "..". So /etc/passwd is called
// absolute, and ../s.json is refused for its slash. The message quotes the name as a JSON string,
// which makes a line break or a NUL visible.
TEST(StoreName, RefusesAnythingThatReachesOutsideTheFolder) {
  const struct {
    // A std::string keeps the name with a NUL in it whole: 7 characters, the s, the NUL and
    // ".json". A plain C string would end after the s and be accepted.
    std::string name;
    const char* message;  // empty: accepted
  } cases[] = {
      {"settings.json", ""},
      {"patient-cache.json", ""},
      {".hidden", ""},
      {"with space.json", ""},
      {"", R"(invalid store name "": a name is required)"},
      {"/etc/passwd", R"(invalid store name "/etc/passwd": an absolute path is not allowed)"},
      {"\\\\server\\share",
       R"(invalid store name "\\\\server\\share": an absolute path is not allowed)"},
      {"C:\\Windows\\x.json",
       R"(invalid store name "C:\\Windows\\x.json": an absolute path is not allowed)"},
      {"c:x.json", R"(invalid store name "c:x.json": an absolute path is not allowed)"},
      {"sub/s.json", R"(invalid store name "sub/s.json": a path separator is not allowed)"},
      {"sub\\s.json", R"(invalid store name "sub\\s.json": a path separator is not allowed)"},
      {"../s.json", R"(invalid store name "../s.json": a path separator is not allowed)"},
      {"..", R"(invalid store name "..": ".." is not allowed)"},
      {"s..json", R"(invalid store name "s..json": ".." is not allowed)"},
      {".", R"(invalid store name ".": "." is not a file name)"},
      {"s.json:stream", R"(invalid store name "s.json:stream": ":" is not allowed)"},
      {std::string("s\0.json", 7),
       R"(invalid store name "s\u0000.json": a control character is not allowed)"},
      {"line\nbreak", R"(invalid store name "line\nbreak": a control character is not allowed)"},
  };
  for (const auto& c : cases) {
    const auto checked = check_store_name(c.name);
    // An empty message marks a name that must be accepted, so the first character alone decides
    // the branch.
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

TEST(StoreService, ARefusedNameOpensNothingAndTouchesNoFile) {
  TempFolder root;
  write_text(root / "outside.json", R"({"secret": 1})");
  // The service gets a subfolder, so the refused name would lead to a file that really exists
  // beside it.
  StoreService service(root / "app");
  const auto opened = service.open("../outside.json");
  ASSERT_FALSE(opened);
  EXPECT_EQ(service.find("../outside.json"), std::nullopt);
  // Writes whatever stores are open, so a store registered in spite of the refusal would show up
  // as a changed outside file or a new app folder.
  service.write_all();
  EXPECT_EQ(read_text(root / "outside.json"), R"({"secret": 1})");
  EXPECT_FALSE(fs::exists(root / "app"));
}

TEST(StoreService, OpeningANameAgainYieldsTheSameStore) {
  TempFolder folder;
  StoreService service(folder.path());
  const auto first = service.open("settings.json", {.defaults = {{"a", 1}}});
  ASSERT_TRUE(first);
  service.store(first.value())->set("email", "ada@clinic.example");

  // The defaults of a second open are ignored, since the name already has a store: b does not
  // appear, and the email set through the first id is still there.
  const auto again = service.open("settings.json", {.defaults = {{"b", 2}}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(service.store(again.value())->get("email"), Json("ada@clinic.example"));
  EXPECT_FALSE(service.store(again.value())->has("b"));  // an open store keeps what it has
  EXPECT_EQ(service.find("settings.json"), first.value());

  const auto other = service.open("file-cache.json");
  ASSERT_TRUE(other);
  EXPECT_NE(other.value(), first.value());
  EXPECT_EQ(service.find("patient-cache.json"), std::nullopt);
}

TEST(StoreService, FirstRunCreatesTheFolderAndFileShortlyAfterTheFirstSet) {
  TempFolder root;
  // Neither level exists yet, so the first write has to create both folders before the file.
  const auto folder = root / "roaming" / "co.vantrell.uploader";
  StoreService service(folder);
  const auto id = service.open("settings.json");
  ASSERT_TRUE(id);
  const auto store = service.store(id.value());
  EXPECT_EQ(store->get("email"), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));  // opening writes nothing

  store->set("email", "ada@clinic.example");
  // The set alone schedules nothing; this call is what starts the delay.
  service.changed(id.value());
  // Waiting for the count rather than for the file to appear means that the text is read after the
  // write has finished.
  ASSERT_TRUE(eventually([&] { return store->saves() == 1; }));
  EXPECT_EQ(read_text(folder / "settings.json"), "{\n  \"email\": \"ada@clinic.example\"\n}");
}

TEST(StoreService, ChangesInQuickSuccessionGiveOneWrite) {
  TempFolder folder;
  StoreService service(folder.path());
  const auto id = service.open("s.json").value();
  const auto store = service.store(id);
  for (const char* key : {"a", "b", "c"}) {
    store->set(key, key);
    service.changed(id);
  }
  // The first wait sees that a write came at all, and the quiet period gives a second one time to
  // show itself. Checking the count right away would miss a late extra write.
  ASSERT_TRUE(eventually([&] { return store->saves() >= 1; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(store->saves(), 1u);
  EXPECT_EQ(Json::parse(read_text(folder / "s.json")), Json({{"a", "a"}, {"b", "b"}, {"c", "c"}}));
}

TEST(StoreService, WithoutAutosaveNothingIsWrittenUntilExit) {
  TempFolder folder;
  StoreService service(folder.path());
  const auto id = service.open("s.json", {.autosave = false}).value();
  service.store(id)->set("a", 1);
  // Reporting the change has no effect on a store opened without autosave, but write_all() below
  // still includes it.
  service.changed(id);
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_FALSE(fs::exists(folder / "s.json"));

  service.write_all();
  EXPECT_EQ(Json::parse(read_text(folder / "s.json")), Json({{"a", 1}}));
}

TEST(StoreService, ExitWritesEveryStoreOpenedInTheRunChangedOrNot) {
  TempFolder folder;
  // Opens as an empty store because it does not parse, and the exit write then replaces the broken
  // text with {}.
  write_text(folder / "broken.json", "{oops");
  StoreService service(folder.path());
  service.open("untouched.json").value();
  service.open("defaults.json", {.defaults = {{"theme", "light"}}}).value();
  service.open("broken.json").value();
  const auto pending = service.open("pending.json").value();
  service.store(pending)->set("k", "v");
  service.changed(pending);  // its delayed write has not happened yet

  service.write_all();
  // A store that was opened and never changed still gets a file, here an empty object.
  EXPECT_EQ(read_text(folder / "untouched.json"), "{}");
  EXPECT_EQ(read_text(folder / "defaults.json"), "{\n  \"theme\": \"light\"\n}");
  EXPECT_EQ(read_text(folder / "broken.json"), "{}");
  EXPECT_EQ(read_text(folder / "pending.json"), "{\n  \"k\": \"v\"\n}");
  // The exit write covers the pending one, which is dropped.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(service.store(pending)->saves(), 1u);
}

TEST(StoreService, AFailedDelayedWriteKeepsTheContentsForTheNextOne) {
  TempFolder root;
  // A regular file at the folder's path makes it impossible to create the folder, so the delayed
  // write fails without any change of permissions.
  write_text(root / "app", "a file where the folder should be");
  StoreService service(root / "app");
  const auto id = service.open("s.json").value();
  const auto store = service.store(id);
  store->set("first", 1);
  service.changed(id);
  std::this_thread::sleep_for(kQuietPeriod);  // the write fails, silently
  EXPECT_EQ(store->saves(), 0u);

  // With the obstacle gone the next write can create the folder. A write carries the whole
  // contents and not just the latest change, which is how first reaches the disk together with
  // second.
  fs::remove(root / "app");
  store->set("second", 2);
  service.changed(id);
  // The count reaches 1 and not 2, because the failed attempt was not counted.
  ASSERT_TRUE(eventually([&] { return store->saves() == 1; }));
  EXPECT_EQ(Json::parse(read_text(root / "app" / "s.json")), Json({{"first", 1}, {"second", 2}}));
  EXPECT_EQ(names_in(root / "app").size(), 1u);  // no temporaries left
}

}  // namespace
}  // namespace vantrell::store
