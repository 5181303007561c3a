#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "files/handed_files.h"
#include "files/unsent_list.h"

namespace vantrell::files {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Unsent : public ::testing::Test {
 protected:
  // A queued file of `name` in the folder, kept under `key`.
  UnsentItem item(const std::string& key, const std::string& name = "scan.jpg") {
    const fs::path path = folder_ / name;
    if (!fs::exists(path)) write(path, "bytes of " + name);
    auto chosen = platform::take_as_chosen(path);
    EXPECT_TRUE(chosen);
    return {key, *chosen, {{"id", "p1"}, {"name", "Ethan Brooks"}}, 1700000000000};
  }

  std::vector<std::string> keys(const UnsentList& list) {
    std::vector<std::string> out;
    for (const auto& kept : list.items()) out.push_back(kept.key);
    return out;
  }

  TempFolder folder_;
  fs::path file_ = folder_ / "unsent.jsonl";
};

TEST_F(Unsent, KeepsWhatWasNotSentAcrossARestartInItsOrder) {
  {
    auto list = UnsentList::open(file_);
    ASSERT_TRUE(list.add({item("a", "a.jpg"), item("b", "b.jpg"), item("c", "c.jpg")}));
    ASSERT_TRUE(list.remove({"b", "never-kept"}));
    ASSERT_TRUE(list.add({item("d", "d.jpg"), item("a", "a.jpg")}));  // "a" is kept already
  }
  const auto list = UnsentList::open(file_);
  EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "c", "d"}));
  const auto first = list.items().front();
  EXPECT_EQ(first.file.path, folder_ / "a.jpg");
  EXPECT_EQ(first.patient["name"], "Ethan Brooks");
  EXPECT_EQ(first.queued_ms, 1700000000000);
  const auto now = platform::take_as_chosen(folder_ / "a.jpg");
  EXPECT_EQ(first.file.identity, now->identity);
  EXPECT_EQ(first.file.modified, now->modified);
  EXPECT_EQ(first.file.size, now->size);
}

TEST_F(Unsent, IsTheAccountsOwnAndGoneOnceEmptied) {
  auto list = UnsentList::open(file_);
  ASSERT_TRUE(list.add({item("a")}));
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_TRUE(list.clear());
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(UnsentList::open(file_).empty());
}

// A crash in the middle of a write leaves the start of a line: it is passed over, and what is
// added after the restart is not glued to it.
TEST_F(Unsent, ALineCutShortByACrashIsPassedOver) {
  {
    auto list = UnsentList::open(file_);
    ASSERT_TRUE(list.add({item("a", "a.jpg"), item("b", "b.jpg")}));
  }
  const std::string whole = read_text(file_);
  write(file_, whole + whole.substr(0, whole.size() / 3));
  {
    auto list = UnsentList::open(file_);
    EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(list.add({item("c", "c.jpg")}));
  }
  EXPECT_EQ(keys(UnsentList::open(file_)), (std::vector<std::string>{"a", "b", "c"}));
}

// A day of uploads adds and removes thousands of lines; the file keeps to the size of the list.
TEST_F(Unsent, TheFileStaysTheSizeOfTheList) {
  auto list = UnsentList::open(file_);
  const auto kept = item("x");
  for (int i = 0; i < 2000; ++i) {
    auto next = kept;
    next.key = "k" + std::to_string(i);
    ASSERT_TRUE(list.add({next}));
    if (i >= 3) {
      ASSERT_TRUE(list.remove({"k" + std::to_string(i - 3)}));
    }
  }
  const std::string text = read_text(file_);
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 2 * 3 + 64 + 1);
  EXPECT_EQ(keys(UnsentList::open(file_)), (std::vector<std::string>{"k1997", "k1998", "k1999"}));
}

TEST_F(Unsent, AFileIsHandedBackOnlyWhileItIsTheFileThatWasQueued) {
  HandedFiles files;
  const auto same = item("same", "same.jpg").file;
  const auto grown = item("grown", "grown.jpg").file;
  const auto gone = item("gone", "gone.jpg").file;
  const auto swapped = item("swapped", "swapped.jpg").file;
  write(folder_ / "grown.jpg", "bytes of grown.jpg, and more");
  fs::remove(folder_ / "gone.jpg");
  // Another file of the same name and size in its place (made before the first goes, so it is
  // surely another file).
  write(folder_ / "other.jpg", "bytes of swapped.jpX");
  fs::rename(folder_ / "other.jpg", folder_ / "swapped.jpg");

  auto [kept, file] = files.hand_back(same);
  EXPECT_EQ(kept, HandedFiles::Kept::kSame);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "same.jpg");
  auto opened = files.open(file->id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->chosen().path, folder_ / "same.jpg");

  EXPECT_EQ(files.hand_back(grown).first, HandedFiles::Kept::kChanged);
  EXPECT_EQ(files.hand_back(gone).first, HandedFiles::Kept::kGone);
  EXPECT_EQ(files.hand_back(swapped).first, HandedFiles::Kept::kChanged);
}

}  // namespace
}  // namespace vantrell::files
