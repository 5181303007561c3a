/*
 * Checks how a file handed over by the user is found again later, and that what is opened is still
 * the file that was chosen. A drop goes in through dropped(), take_drop() lists it and gives each
 * file an id, and open() turns that id into a readable file. A picked file takes another road:
 * picked() records it, and match() finds it by name, size and time. resolve() accepts either kind
 * of reference. The tests use real files on disk and change them between these steps, so the order
 * of the calls decides what each test proves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/descriptors_used_up.h"
#include "../support/leased_file.h"
#include "../support/swapped_files.h"
#include "../support/temp_folder.h"
#include "files/file_uri.h"
#include "files/handed_files.h"

namespace vantrell::files {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// An empty path in a row means the URI must be refused. Percent escapes are decoded, so
// "a%23b%3F.png" names the file "a#b?.png", while a bare "#" or "?" starts a fragment or a query
// and is refused. A decoded zero byte is refused too, since the system's file calls would end the
// path there.
TEST(FileUri, LocalPathsOnly) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/scan%20one.pdf", "/tmp/scan one.pdf"},
      {"file://localhost/tmp/a.png", "/tmp/a.png"},
      {"FILE:///tmp/Zahnr%C3%B6ntgen.png", "/tmp/Zahnröntgen.png"},
      {"file:///tmp/a%23b%3F.png", "/tmp/a#b?.png"},
      {"file:///tmp/x/../a.png", "/tmp/a.png"},
      {"file://server/share/a.png", std::nullopt},
      {"file:relative.png", std::nullopt},
      {"https://example.com/a.png", std::nullopt},
      {"file:///tmp/a.png?query", std::nullopt},
      {"file:///tmp/a.png#part", std::nullopt},
      {"file:///tmp/a%00.png", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/a%zz", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = path_of_file_uri(c.uri);
    // The ASSERT leaves the test before an empty result can be dereferenced on the next line.
    if (c.path) {
      ASSERT_TRUE(path.has_value()) << c.uri;
      EXPECT_EQ(path->string(), *c.path) << c.uri;
    } else {
      EXPECT_FALSE(path.has_value()) << c.uri;
    }
  }
}

// Parent folders are made on the way, so a test can name a nested file at once. Writing to an
// existing path empties that file and fills it again.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes have reached the
  // file before the caller hands it over.
  std::ofstream(path, std::ios::binary) << text;
}

// The buffer takes the size recorded when the file was chosen, and read_exact() has to fill it
// from offset 0. A failed read gives a text that no test writes to a file, so it shows up as a
// mismatch.
std::string read_all(const platform::OpenChosenFile& file) {
  std::string bytes(file.chosen().size, '\0');
  return file.read_exact(0, bytes) ? bytes : "unreadable";
}

// The order of the list is kept, so comparing the names checks the order as well.
std::vector<std::string> names(const std::vector<HandedFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.name);
  return out;
}

// GoogleTest builds a new fixture for each test, so no ids, drops or picks carry over from one
// test to the next.
class HandedFilesTest : public ::testing::Test {
 protected:
  TempFolder desktop{"vantrell-files"};
  HandedFiles files;
};

TEST_F(HandedFilesTest, OpensDroppedFoldersAtAnyDepthInNameOrder) {
  write(desktop / "scan one.pdf", "pdf");
  write(desktop / "Study" / "b.dcm", "b");
  write(desktop / "Study" / "a" / "deep" / "z.dcm", "z");
  write(desktop / "Study" / "c.dcm", "c");
  files.dropped({desktop / "scan one.pdf", desktop / "Study"});

  auto listed = files.take_drop();
  ASSERT_TRUE(listed) << listed.error().message;
  // Dropped items keep the order of the drop, and a folder's entries are sorted by name. In Study,
  // "a" sorts before "b.dcm" and is opened in place, so its z.dcm comes ahead of b.dcm and c.dcm.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"scan one.pdf", "z.dcm", "b.dcm", "c.dcm"}));
  EXPECT_EQ(listed->front().size, 3u);
  EXPECT_GT(listed->front().modified_ms, 0);

  // Entry 1 is z.dcm, two folders below Study, so its id has to lead to the nested file.
  auto opened = files.open(listed->at(1).id);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(read_all(*opened), "z");
}

TEST_F(HandedFilesTest, ADropIsTakenOnceAndOnlyTheLatestCounts) {
  write(desktop / "first.png", "1");
  write(desktop / "second.png", "2");
  // With nothing dropped yet, the answer is an empty list and not an error.
  EXPECT_TRUE(files.take_drop()->empty());

  files.dropped({desktop / "first.png"});
  files.dropped({desktop / "second.png"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"second.png"}));
  // Taking the drop used it up, and first.png does not come back in its place.
  EXPECT_TRUE(files.take_drop()->empty());

  // A drop of no files (a web link) leaves nothing of the one before it.
  files.dropped({desktop / "first.png"});
  files.dropped({});
  EXPECT_TRUE(files.take_drop()->empty());
}

TEST_F(HandedFilesTest, ReadsOnlyListedFiles) {
  write(desktop / "a.png", "a");
  files.dropped({desktop / "a.png"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);
  const std::uint64_t id = listed->at(0).id;
  EXPECT_TRUE(files.open(id));
  // One file was listed, so the next id belongs to nothing. Ids count from one, which leaves 0
  // free to mean no file.
  EXPECT_FALSE(files.open(id + 1));
  EXPECT_FALSE(files.open(0));
}

TEST_F(HandedFilesTest, AFolderLinkedInsideItselfIsWalkedOnce) {
  write(desktop / "Study" / "a.dcm", "a");
  // This link leads back to the folder that holds it. A walk that followed it without noting where
  // it had been would list a.dcm again at loop/a.dcm, loop/loop/a.dcm and so on.
  fs::create_directory_symlink(desktop / "Study", desktop / "Study" / "loop");
  fs::create_symlink(desktop / "Study" / "a.dcm", desktop / "Study" / "link.dcm");
  // A link inside a folder that leads nowhere is passed over, whereas a missing item that was
  // itself dropped fails the drop.
  fs::create_symlink(desktop / "gone", desktop / "Study" / "dangling");
  files.dropped({desktop / "Study"});

  auto listed = files.take_drop();
  ASSERT_TRUE(listed) << listed.error().message;
  // A link to a file is listed under the link's own name.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"a.dcm", "link.dcm"}));
}

TEST_F(HandedFilesTest, ADroppedItemGoneBeforeItIsListedFailsTheWholeDrop) {
  write(desktop / "Study" / "a.dcm", "a");
  write(desktop / "gone.png", "g");
  files.dropped({desktop / "Study", desktop / "gone.png"});
  // Removed after the drop but before the listing, so it is take_drop() that has to notice. a.dcm
  // is still there, yet no partial list comes back.
  fs::remove(desktop / "gone.png");
  EXPECT_FALSE(files.take_drop());
}

TEST_F(HandedFilesTest, AFileChangedOrRemovedSinceItWasListedIsNotOpened) {
  write(desktop / "a.png", "before");
  write(desktop / "b.png", "kept");
  files.dropped({desktop / "a.png", desktop / "b.png"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);

  // The size goes from 6 bytes to 13, so the change shows even where both writes fall within one
  // tick of the file system's clock.
  write(desktop / "a.png", "after, longer");
  auto changed = files.open(listed->at(0).id);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, FailureKind::kFileChanged);

  fs::remove(desktop / "b.png");
  EXPECT_FALSE(files.open(listed->at(1).id));
}

// In the first two swaps size and time stay the same, so comparing those alone would accept the
// wrong file.
TEST_F(HandedFilesTest, AFileSwappedSinceItWasListedIsNotOpened) {
  const std::vector<test_support::Swap> swaps = {
      {"a link to another file of the same size and time", test_support::swap_for_link_to_twin},
      {"another file of the same size and time moved over it", test_support::move_twin_over},
      {"a FIFO that no one writes to", test_support::swap_for_fifo},
  };
  for (const auto& swap : swaps) {
    // A new folder for each row keeps what one swap leaves behind away from the next.
    TempFolder folder{"vantrell-swap"};
    const fs::path dropped = folder / "dropped.png";
    const fs::path picked = folder / "picked.png";
    write(dropped, "the chosen bytes");
    write(picked, "the chosen bytes");
    fs::last_write_time(picked, fs::last_write_time(dropped));  // one time for both, as listed
    files.dropped({dropped});
    auto listed = files.take_drop();
    ASSERT_TRUE(listed) << swap.reason;
    files.picked({picked});
    // Both files hold the same 16 bytes and share one time, so the listed size and time of the
    // dropped file also fit the picked one.
    auto found = files.match("picked.png", listed->at(0).size, listed->at(0).modified_ms);
    ASSERT_TRUE(found) << swap.reason;

    // The swaps come after the listing and the match, because those hold the record of the chosen
    // file that opening is checked against.
    swap.apply(dropped);
    swap.apply(picked);
    test_support::FifoLetGo dropped_let_go(dropped);
    test_support::FifoLetGo picked_let_go(picked);
    // A plain open of a FIFO for reading waits until someone writes to it, so in that row the call
    // must also return instead of hanging.
    auto opened = files.open(listed->at(0).id);
    ASSERT_FALSE(opened) << swap.reason << ", dropped";
    EXPECT_EQ(opened.error().kind, FailureKind::kFileChanged) << swap.reason << ", dropped";
    // A picked file is opened where an upload sends it from disk, with what the pick recorded.
    auto opened_pick = platform::OpenChosenFile::open(*found);
    ASSERT_FALSE(opened_pick) << swap.reason << ", picked";
    EXPECT_EQ(opened_pick.error().kind, FailureKind::kFileChanged) << swap.reason << ", picked";
  }
}

TEST_F(HandedFilesTest, AFileAnotherProgramHoldsALeaseOnIsNotOpenedAndSaysItIsInUse) {
  write(desktop / "scan.dcm", "from the share");
  files.dropped({desktop / "scan.dcm"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);
  const std::uint64_t id = listed->at(0).id;
  {
    // The lease ends with this block. On Linux an ordinary open would wait for the holder to give
    // way, while a non-blocking one fails at once.
    test_support::LeasedFile lease(desktop / "scan.dcm");
    auto opened = files.open(id);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, FailureKind::kFileInUse) << "it did not change; it is busy";
  }
  // The same id works again, so a refused open does not use it up.
  auto opened = files.open(id);
  ASSERT_TRUE(opened) << "once the other program lets go: " << opened.error().message;
  EXPECT_EQ(read_all(*opened), "from the share");
}

TEST_F(HandedFilesTest, PastTheOpenFileLimitOpeningSaysSoInsteadOfBlamingTheFile) {
  write(desktop / "a.png", "a");
  files.dropped({desktop / "a.png"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);
  const std::uint64_t id = listed->at(0).id;
  {
    test_support::DescriptorsUsedUp used_up;
    // If descriptors were still left, the open below could succeed and the test would say nothing
    // about the limit.
    ASSERT_TRUE(used_up.reached());
    auto opened = files.open(id);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, FailureKind::kTooManyOpenFiles);
  }
  EXPECT_TRUE(files.open(id)) << "once files can be opened again";
}

TEST_F(HandedFilesTest, AFileIsMatchedByNameSizeAndTimeOnlyWhenOneFileOnDiskFits) {
  write(desktop / "one" / "scan.png", "same");
  write(desktop / "two" / "scan.png", "same");
  write(desktop / "other.pdf", "pdf");
  // Milliseconds since the Unix epoch, the form match() takes. The file clock may count from
  // another epoch, so the time is converted to the system clock first.
  const auto time_of = [](const fs::path& path) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
        .count();
  };
  // Now the two scans differ in their folder alone.
  fs::last_write_time(desktop / "two" / "scan.png",
                      fs::last_write_time(desktop / "one" / "scan.png"));
  const auto scan_time = time_of(desktop / "one" / "scan.png");

  EXPECT_FALSE(files.match("scan.png", 4, scan_time)) << "nothing handed over yet";
  files.picked({desktop / "one" / "scan.png", desktop / "other.pdf"});
  auto found = files.match("scan.png", 4, scan_time);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->path, desktop / "one" / "scan.png");
  // Picked twice is still one file.
  files.picked({desktop / "one" / "scan.png"});
  EXPECT_TRUE(files.match("scan.png", 4, scan_time));
  EXPECT_FALSE(files.match("scan.png", 5, scan_time));
  EXPECT_FALSE(files.match("scan.png", 4, scan_time + 1));
  // The web view gives a picked file's time cut to whole seconds.
  using namespace std::chrono;
  // The time is 500.7 ms past a whole second. In milliseconds it ends in 500, not 501, because the
  // 700 microseconds are cut off and not rounded.
  fs::last_write_time(desktop / "other.pdf",
                      file_clock::from_sys(sys_seconds(seconds(1'700'000'000)) + milliseconds(500) +
                                           microseconds(700)));
  // The first pick recorded the earlier time, so the file is picked again to record this one.
  files.picked({desktop / "other.pdf"});
  const std::int64_t other_time = 1'700'000'000'500;
  EXPECT_TRUE(files.match("other.pdf", 3, other_time));
  EXPECT_TRUE(files.match("other.pdf", 3, 1'700'000'000'000));
  // Whole seconds are cut down: 1,700,000,000,500 fits 1,700,000,000,000, but not the next second,
  // which rounding would give, nor the one before.
  EXPECT_FALSE(files.match("other.pdf", 3, 1'700'000'001'000));
  EXPECT_FALSE(files.match("other.pdf", 3, 1'699'999'999'000));

  // A dropped file of the same name, size and time elsewhere: which one the page means is unknown.
  files.dropped({desktop / "two"});
  ASSERT_TRUE(files.take_drop());
  EXPECT_FALSE(files.match("scan.png", 4, scan_time));
  // The clash over scan.png does not touch files with other names.
  EXPECT_TRUE(files.match("other.pdf", 3, other_time));
}

// A page names a file handed over by the id it was listed with, or as its File knows it. Each
// row: the reference, then which file it resolves to ("dropped", "picked", nothing, or refused).
TEST_F(HandedFilesTest, ResolvesAPagesReferenceToTheFileItNames) {
  // The contents are 7 and 6 bytes long, which are the sizes the rows below rely on.
  write(desktop / "dropped.png", "dropped");
  write(desktop / "picked.pdf", "picked");
  files.dropped({desktop / "dropped.png"});
  auto listed = files.take_drop();
  ASSERT_TRUE(listed);
  files.picked({desktop / "picked.pdf"});
  const std::uint64_t id = listed->at(0).id;
  const std::int64_t time = listed->at(0).modified_ms;
  const std::int64_t picked_time =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(desktop / "picked.pdf"))
              .time_since_epoch())
          .count();
  constexpr std::string_view kRefused = "refused";

  struct Row {
    nlohmann::json reference;
    std::string_view resolves_to;
    const char* why;
  };
  // The JSON library turns a braced list of name and value pairs into an object. The empty object
  // and the array are spelled out because bare braces could be read as something else.
  const std::vector<Row> rows = {
      {{{"id", id}}, "dropped", "the id the drop was listed with"},
      {{{"name", "dropped.png"}, {"size", 7}, {"lastModified", time}},
       "dropped",
       "a listed file, as its File knows it"},
      {{{"name", "picked.pdf"}, {"size", 6}, {"lastModified", picked_time}},
       "picked",
       "a picked file, as its File knows it"},
      {{{"id", id}, {"name", "picked.pdf"}, {"size", 6}, {"lastModified", picked_time}},
       "dropped",
       "an id goes before a name"},
      {{{"id", id + 1}}, "", "an id never listed: the page still has the bytes"},
      {{{"name", "picked.pdf"}, {"size", 7}, {"lastModified", picked_time}},
       "",
       "another size: not the file handed over"},
      {{{"name", "elsewhere.pdf"}, {"size", 6}, {"lastModified", picked_time}},
       "",
       "a name never handed over"},
      {{{"name", "picked.pdf"}, {"size", 6}, {"lastModified", -1}},
       "",
       "a time before the epoch is a time, just not this file's"},
      {{{"id", -1}}, kRefused, "an id is a count from one"},
      {{{"id", 1.5}}, kRefused, "an id is a whole number"},
      {{{"id", std::to_string(id)}}, kRefused, "an id is a number, not text"},
      {{{"name", "picked.pdf"}, {"size", 6}}, kRefused, "a name without a time"},
      {{{"name", "picked.pdf"}, {"lastModified", picked_time}}, kRefused, "a name without a size"},
      {{{"size", 6}, {"lastModified", picked_time}}, kRefused, "a size and time without a name"},
      {{{"name", 7}, {"size", 6}, {"lastModified", picked_time}}, kRefused, "a name is text"},
      {{{"name", "picked.pdf"}, {"size", -6}, {"lastModified", picked_time}},
       kRefused,
       "a size is not negative"},
      {{{"name", "picked.pdf"}, {"size", 6}, {"lastModified", "today"}},
       kRefused,
       "a time is a number"},
      {nlohmann::json::object(), kRefused, "names nothing"},
      {nlohmann::json::array({id}), kRefused, "an id alone is no reference"},
      {nullptr, kRefused, "no reference at all"},
  };
  for (const Row& row : rows) {
    // There are three outcomes: an error for a malformed reference, success with nothing inside
    // for a well-formed one that fits no file, and success with a file. For id + 1 the call
    // succeeds but holds nothing, so got becomes "" and not "refused".
    auto resolved = files.resolve(row.reference);
    std::string_view got = kRefused;
    if (resolved)
      got = !*resolved ? "" : (*resolved)->path == desktop / "dropped.png" ? "dropped" : "picked";
    EXPECT_EQ(got, row.resolves_to) << row.reference.dump() << ": " << row.why;
  }
}

}  // namespace
}  // namespace vantrell::files
