/*
 * Checks a key-value store against real files, with a temporary folder made anew for each test or
 * table case. A store is opened over a path with default values, changed in memory, and then
 * judged by the exact text that save() leaves on disk or by what a second open() reads back. Two
 * rules run through the tests: trouble with the file while opening gives the defaults instead of
 * an error, whereas save() and reload() report failure and leave the contents in memory as they
 * were. The failure tests therefore look at both sides, the file and the memory, after the call
 * that was refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "store/kv_store.h"
#include "store_test_support.h"

namespace vantrell::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::names_in;
using testing::read_text;
using testing::TempFolder;
using ::testing::UnorderedElementsAre;
using testing::write_text;

// Gathers the entries into one JSON object, so that a missing, extra or changed key fails a single
// comparison. It has to start from Json::object(): a default Json is null, and an empty store
// would then not equal {}.
Json contents_of(const KvStore& store) {
  Json all = Json::object();
  for (const auto& [key, value] : store.entries()) all[key] = value;
  return all;
}

// The file's members are laid over the defaults key by key, but a file that is refused is refused
// whole. With the text {"b": 3} trailing, the result has b = 2 from the defaults, not the 3 that
// stood before the error.
TEST(KvStoreOpen, StartsFromTheDefaultsThenTheFileAndNeverFailsBecauseOfIt) {
  const Json defaults = {{"a", 1}, {"b", 2}};
  const struct {
    const char* why;
    std::optional<std::string> file;  // none: no file at all
    Json expected;
  } cases[] = {
      {"first run: no file", std::nullopt, defaults},
      {"members replace defaults of the same key",
       R"({"b": 3, "c": [4]})",
       {{"a", 1}, {"b", 3}, {"c", {4}}}},
      {"a stored null replaces a default too", R"({"a": null})", {{"a", nullptr}, {"b", 2}}},
      {"invalid JSON", R"({"b": 3,)", defaults},
      {"JSON that is not an object", "[1, 2]", defaults},
      {"an empty file", "", defaults},
      {"text after the object", R"({"b": 3} trailing)", defaults},
      // Copying a value this deep overflowed the stack on every start.
      {"nested 100,000 deep",
       R"({"b":)" + std::string(100000, '[') + std::string(100000, ']') + "}", defaults},
      {"nested as deep as any store the program writes",
       R"({"b":)" + std::string(200, '[') + std::string(200, ']') + "}",
       {{"a", 1}, {"b", Json::parse(std::string(200, '[') + std::string(200, ']'))}}},
      {"larger than any store", R"({"b": ")" + std::string(KvStore::kMaxFileBytes, 'x') + R"("})",
       defaults},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // An empty string still creates a file of zero bytes; nullopt is what leaves the path absent.
    // The two cases reach open() differently although both end in the defaults.
    if (c.file) write_text(folder / "s.json", *c.file);
    const auto store = KvStore::open(folder / "s.json", defaults);
    EXPECT_EQ(contents_of(*store), c.expected) << c.why;
  }
}

TEST(KvStoreOpen, AnUnreadableFileGivesTheDefaults) {
  TempFolder folder;
  fs::create_directory(folder / "s.json");  // reading a folder as a file fails
  EXPECT_EQ(contents_of(*KvStore::open(folder / "s.json", {{"a", 1}})), Json({{"a", 1}}));
}

// get() returns an optional, so a stored null is an optional that holds JSON null, while an absent
// key is nullopt. Code that treats the two alike would lose keys deliberately set to null.
TEST(KvStore, AbsentKeysAreDistinctFromStoredNull) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  store->set("nothing", nullptr);
  EXPECT_EQ(store->get("nothing"), Json(nullptr));
  EXPECT_TRUE(store->has("nothing"));
  EXPECT_EQ(store->get("absent"), std::nullopt);
  EXPECT_FALSE(store->has("absent"));
}

TEST(KvStore, DeleteTellsWhetherTheKeyWasThere) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  store->set("k", "v");
  EXPECT_TRUE(store->remove("k"));
  EXPECT_FALSE(store->remove("k"));
  EXPECT_EQ(store->length(), 0u);
}

// The defaults are kept apart from the current contents. The file turns a into 10 and adds a key,
// and set() adds c; reset() drops all of that and brings a back to 1, without consulting the file.
TEST(KvStore, ResetGoesBackToTheDefaultsAndClearToNothing) {
  TempFolder folder;
  write_text(folder / "s.json", R"({"a": 10, "from-file": true})");
  const auto store = KvStore::open(folder / "s.json", {{"a", 1}, {"b", 2}});
  store->set("c", 3);

  store->reset();
  EXPECT_EQ(contents_of(*store), Json({{"a", 1}, {"b", 2}}));
  store->clear();
  EXPECT_EQ(store->length(), 0u);
  EXPECT_THAT(store->keys(), ::testing::IsEmpty());
}

// Setting x twice leaves one entry with the later value, so the length is 2. The matchers ignore
// order, which keeps these tests from relying on how the map is arranged.
TEST(KvStore, KeysValuesAndEntriesDescribeTheSameMap) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  store->set("x", 1);
  store->set("y", {{"nested", true}});
  store->set("x", 2);  // replaces
  EXPECT_THAT(store->keys(), UnorderedElementsAre("x", "y"));
  EXPECT_THAT(store->values(), UnorderedElementsAre(Json(2), Json({{"nested", true}})));
  EXPECT_THAT(store->entries(),
              UnorderedElementsAre(std::pair<std::string, Json>{"x", 2},
                                   std::pair<std::string, Json>{"y", {{"nested", true}}}));
  EXPECT_EQ(store->length(), 2u);
}

// Compares exact text, so a change of indentation or a newline after the closing brace fails here.
// An empty store is written as {} on one line.
TEST(KvStoreSave, WritesPrettyPrintedJsonWithTwoSpaceIndentation) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text(folder / "s.json"), "{}");

  store->set("email", "ada@clinic.example");
  store->set("list", {true, nullptr});
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text(folder / "s.json"),
            "{\n"
            "  \"email\": \"ada@clinic.example\",\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(KvStoreSave, WhatIsWrittenOpensAsTheSameContents) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  // The values are ones that a careless round trip would alter. 9007199254740993 is 2^53 + 1,
  // which a double cannot hold: read as floating point it would come back as 9007199254740992.
  const Json values = {{"text", "Zoë \"quoted\" \\ \n ✓"},
                       {"big", 9007199254740993},
                       {"negative", -5},
                       {"fraction", 0.1},
                       {"nested", {{"a", {1, 2, {{"b", nullptr}}}}}},
                       {"", "an empty key"}};
  for (const auto& [key, value] : values.items()) store->set(key, value);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(contents_of(*KvStore::open(folder / "s.json", Json::object())), values);
}

TEST(KvStoreSave, CreatesTheFolderAndReplacesAFileThatHeldInvalidJson) {
  TempFolder folder;
  const auto file = folder / "deeper" / "s.json";
  auto store = KvStore::open(file, Json::object());
  store->set("a", 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(Json::parse(read_text(file)), Json({{"a", 1}}));

  // The broken text makes open() start from the empty defaults, so the earlier key a is gone and
  // the save writes b alone.
  write_text(file, "{not json");
  store = KvStore::open(file, Json::object());
  store->set("b", 2);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(Json::parse(read_text(file)), Json({{"b", 2}}));
  EXPECT_THAT(names_in(file.parent_path()), ElementsAre("s.json"));  // no temporaries left
}

// Makes writes beyond `bytes` fail for this process, as a full disk would.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ ends
  // the process. Once it is ignored, a write past the limit fails with an error that save() can
  // report. Both settings hold for the whole process, so an object of this class should live
  // briefly.
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Copying the old limits keeps the hard limit as it was. An unprivileged process may lower its
    // hard limit but not raise it again, so only the soft one is changed.
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the constructor in reverse, so that SIGXFSZ stays ignored for as long as the small
  // limit is in force.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = nullptr;
};

TEST(KvStoreSave, AFailedWriteLeavesTheOldFileAndKeepsTheContents) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", Json::object());
  store->set("small", 1);
  ASSERT_TRUE(store->save());
  const std::string old_file = read_text(folder / "s.json");

  store->set("large", std::string(64 * 1024, 'x'));
  {
    // The scope ends the limit before the checks and the second save below. The 65,536 characters
    // of the large value cannot fit in 4,096 bytes, while the first file did.
    FileSizeLimit limit(4096);
    const auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, ::testing::HasSubstr("cannot write"));
  }
  EXPECT_EQ(read_text(folder / "s.json"), old_file);
  EXPECT_THAT(names_in(folder.path()), ElementsAre("s.json"));
  EXPECT_EQ(store->get("large"), Json(std::string(64 * 1024, 'x')));

  // The next write carries what the failed one could not.
  ASSERT_TRUE(store->save());
  EXPECT_EQ(Json::parse(read_text(folder / "s.json"))["large"].get<std::string>().size(),
            64u * 1024);
}

TEST(KvStoreSave, WritesOnlyAFileSmallEnoughToBeReadAgain) {
  TempFolder folder;
  const fs::path file = folder / "s.json";
  // The largest file open() reads. Written, read and written again, the program's 64 MiB took
  // over two minutes under the sanitizers on a busy machine; the rule is the same at any size.
  constexpr std::size_t kLimit = 1 << 20;
  const auto store = KvStore::open(file, Json::object(), kLimit);
  // Saving with an empty value measures everything around it: braces, line breaks, indentation,
  // key and quotes come to 15 bytes. An x needs no escaping and adds one byte, so 1,048,576 - 15
  // of them fill the limit exactly.
  store->set("big", "");
  const std::size_t around = store->serialise().size();

  store->set("big", std::string(kLimit - around, 'x'));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(fs::file_size(file), kLimit);
  EXPECT_EQ(KvStore::open(file, Json::object(), kLimit)->get("big"), store->get("big"))
      << "a file of exactly the limit opens again";

  // A short value goes to disk first, so that the check after the refused save can tell the old
  // file from the full-size one written before.
  store->set("big", "kept");
  ASSERT_TRUE(store->save());
  // One byte more would be written and then never read: every key of the file would be back
  // to its default at the next start while the save reported success.
  store->set("big", std::string(kLimit - around + 1, 'x'));
  const auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, ::testing::HasSubstr("too large"));
  EXPECT_EQ(KvStore::open(file, Json::object(), kLimit)->get("big"), Json("kept"))
      << "the old file stays";
  EXPECT_EQ(store->get("big")->get<std::string>().size(), kLimit - around + 1)
      << "the contents in memory stay";
}

// A reload rebuilds the contents from the defaults and the file, so a key that was set but not
// saved disappears. Unlike open(), it reports a broken file as an error and does not fall back to
// the defaults.
TEST(KvStoreReload, ReadsTheFileAgainButKeepsTheContentsWhenItIsBroken) {
  TempFolder folder;
  const auto store = KvStore::open(folder / "s.json", {{"d", 0}});
  store->set("memory-only", 1);

  write_text(folder / "s.json", R"({"from-disk": 2})");
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(contents_of(*store), Json({{"d", 0}, {"from-disk", 2}}));

  write_text(folder / "s.json", "{broken");
  const auto reloaded = store->reload();
  ASSERT_FALSE(reloaded);
  EXPECT_THAT(reloaded.error().message, ::testing::HasSubstr("does not hold a JSON object"));
  EXPECT_EQ(contents_of(*store), Json({{"d", 0}, {"from-disk", 2}}));

  // A missing file is not a failure: the reload succeeds with the defaults alone, as a first run
  // would.
  fs::remove(folder / "s.json");
  ASSERT_TRUE(store->reload());
  EXPECT_EQ(contents_of(*store), Json({{"d", 0}}));
}

TEST(KvStoreOpen, RemovesTemporariesThatAKilledWriteLeftLongAgo) {
  TempFolder folder;
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".s.json.tmp-OLD123", ".s.json.tmp-NEW456", ".t.json.tmp-OLD789"}) {
    write_text(folder / name, "{");
  }
  // All three files have just been written, so two are given an older modification time. That
  // leaves one old and one young temporary of s.json, and an old one of another store.
  fs::last_write_time(folder / ".s.json.tmp-OLD123", long_ago);
  fs::last_write_time(folder / ".t.json.tmp-OLD789", long_ago);

  // Opening alone does the clean-up, with no save needed, so the returned store is not kept.
  KvStore::open(folder / "s.json", Json::object());
  // A young one may be another instance's write in progress; another store's is not ours.
  EXPECT_THAT(names_in(folder.path()),
              UnorderedElementsAre(".s.json.tmp-NEW456", ".t.json.tmp-OLD789"));
}

}  // namespace
}  // namespace vantrell::store
