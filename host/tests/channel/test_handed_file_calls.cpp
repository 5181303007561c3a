// Files dropped on the window, as the page lists and reads them through the call channel. The
// files workers (one looks files up, one reads them) are played by loops of their own, so the
// test sees every hand-over between threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/swapped_files.h"
#include "../support/temp_folder.h"
#include "channel/call_channel.h"
#include "channel/handed_file_calls.h"
#include "lib/commands.h"
#include "manual_loop.h"
#include "recorded_page.h"

namespace vantrell {
namespace {

namespace fs = std::filesystem;
using test_support::ManualLoop;
using test_support::TempFolder;

constexpr std::string_view kOrigin = "vantrell://localhost";

using Page = test_support::RecordedPage;

class HandedFileChannel : public ::testing::Test {
 protected:
  HandedFileChannel() { calls.register_calls(dispatcher); }

  void settle() {
    while (!window.tasks.empty() || !look_ups.tasks.empty() || !reads.tasks.empty()) {
      look_ups.drain();
      reads.drain();
      window.drain();
    }
  }

  std::shared_ptr<Page> call(std::string_view command, std::optional<std::uint64_t> rid = {},
                             const Json& args = Json::object()) {
    IncomingCall incoming = test_support::page_call(command, kOrigin, rid, args);
    auto page = std::make_shared<Page>();
    channel.handle(std::move(incoming), page);
    settle();
    return page;
  }

  // Reads a streamed body to its end, a little at a time as the page does.
  static std::string read_all(BodyStream& body, std::optional<Error>& error,
                              HandedFileChannel& test) {
    std::string all;
    for (bool ended = false; !ended;) {
      bool answered = false;
      body.read(64 * 1024, [&](BodyStream::Piece piece) {
        all.append(piece.bytes.begin(), piece.bytes.end());
        ended = piece.end;
        if (piece.end) error = piece.error;
        answered = true;
      });
      if (!answered) test.settle();
    }
    return all;
  }

  Json listed_drop() { return Json::parse(call(commands::kHandedFiles)->answers.at(0)); }

  TempFolder desktop{"vantrell-drop"};
  ManualLoop window;
  ManualLoop look_ups;
  ManualLoop reads;
  files::HandedFiles files;
  HandedFileCalls calls{files, look_ups.poster(), reads.poster(), window.poster()};
  CallDispatcher dispatcher;
  PermissionGrant grant{"main", std::string(kOrigin)};
  CallChannel channel{grant, dispatcher};
};

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string big_file_bytes() {
  // Over the stream's high-water mark, so the read pauses and resumes on the way.
  std::string bytes(9 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  return bytes;
}

TEST_F(HandedFileChannel, ListsTheLatestDropAndStreamsEachFileByteForByte) {
  const std::string big = big_file_bytes();
  write(desktop / "big.stl", big);
  write(desktop / "empty.pdf", "");
  files.dropped({desktop / "big.stl", desktop / "empty.pdf"});

  const Json listed = listed_drop();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "big.stl");
  EXPECT_EQ(listed[0]["size"], big.size());
  EXPECT_EQ(listed[1]["size"], 0);
  EXPECT_TRUE(listed[0]["lastModified"].is_number_integer());

  for (const auto& [index, expected] : {std::pair{0, big}, std::pair{1, std::string()}}) {
    auto page = call(commands::kHandedFileRead, listed[index]["id"].get<std::uint64_t>());
    ASSERT_TRUE(page->answers.empty()) << page->answers.at(0);
    ASSERT_TRUE(page->body);
    std::optional<Error> error;
    EXPECT_EQ(read_all(*page->body, error, *this), expected);
    EXPECT_FALSE(error);
  }
  // The drop was taken.
  EXPECT_EQ(listed_drop(), Json::array());
}

TEST_F(HandedFileChannel, RefusesFilesNotDroppedAndFilesChangedSince) {
  write(desktop / "a.png", "before");
  files.dropped({desktop / "a.png"});
  const auto id = listed_drop()[0]["id"].get<std::uint64_t>();

  EXPECT_EQ(call(commands::kHandedFileRead, id + 1)->answers,
            std::vector<std::string>{"refused: not a file handed to the program"});
  EXPECT_EQ(call(commands::kHandedFileRead)->answers,
            std::vector<std::string>{"refused: invalid args `rid`: missing"});
  write(desktop / "a.png", "changed");
  EXPECT_EQ(call(commands::kHandedFileRead, id)->answers,
            std::vector<std::string>{
                "refused: the file changed on disk since it was chosen [file_changed]"});

  // Another file that passes for it, reached through a link: same size, same time.
  write(desktop / "b.png", "chosen");
  files.dropped({desktop / "b.png"});
  const auto swapped = listed_drop()[0]["id"].get<std::uint64_t>();
  test_support::swap_for_link_to_twin(desktop / "b.png");
  EXPECT_EQ(call(commands::kHandedFileRead, swapped)->answers,
            std::vector<std::string>{
                "refused: the file changed on disk since it was chosen [file_changed]"});
}

TEST_F(HandedFileChannel, AFileCutShortWhileItIsReadEndsTheStreamWithAnError) {
  write(desktop / "big.stl", big_file_bytes());
  files.dropped({desktop / "big.stl"});
  const auto id = listed_drop()[0]["id"].get<std::uint64_t>();

  auto page = call(commands::kHandedFileRead, id);
  ASSERT_TRUE(page->body);
  // The first pieces are read; then the file loses its tail on disk.
  fs::resize_file(desktop / "big.stl", 5 * 1024 * 1024);
  std::optional<Error> error;
  const std::string got = read_all(*page->body, error, *this);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, FailureKind::kFileChanged);
  EXPECT_LT(got.size(), big_file_bytes().size());
}

// Bytes that tell their kind where a name does not: a Windows program, a JPEG photo.
const std::string kProgram =
    std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff\0\0", 16) + std::string(48, '\0');
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0", 14);

std::int64_t unix_ms(const fs::path& path) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(
             file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
      .count();
}

TEST_F(HandedFileChannel, ListsEachDroppedFileWithThePlatformsMediaType) {
  write(desktop / "setup.exe", kProgram);
  write(desktop / "xray.png", kJpeg);
  write(desktop / "scan", kJpeg);
  write(desktop / "notes", "Notes about the visit.\n");
  files.dropped({desktop / "setup.exe", desktop / "xray.png", desktop / "scan", desktop / "notes"});

  std::vector<std::pair<std::string, Json>> types;
  for (const Json& file : listed_drop()) types.emplace_back(file["name"], file["type"]);
  EXPECT_EQ(types, (std::vector<std::pair<std::string, Json>>{
                       {"setup.exe", "application/x-ms-dos-executable"},
                       {"xray.png", "image/png"},
                       {"scan", "image/jpeg"},
                       {"notes", "text/plain"},
                   }));
}

TEST_F(HandedFileChannel, GivesThePlatformsMediaTypeOfAPickedFileByNameSizeAndTime) {
  write(desktop / "setup", kProgram);
  write(desktop / "elsewhere", kProgram);
  calls.picked({desktop / "setup"});
  const auto type_of = [&](const Json& args) {
    return call(commands::kHandedFileType, std::nullopt, args)->only_answer();
  };
  const std::int64_t time = unix_ms(desktop / "setup");
  EXPECT_EQ(type_of({{"name", "setup"}, {"size", kProgram.size()}, {"lastModified", time}}),
            R"("application/x-ms-dos-executable")");
  // The web view gives a picked file's time in whole seconds.
  EXPECT_EQ(
      type_of({{"name", "setup"}, {"size", kProgram.size()}, {"lastModified", time / 1000 * 1000}}),
      R"("application/x-ms-dos-executable")");
  // A file the user did not hand over has no type the host will give.
  EXPECT_EQ(type_of({{"name", "elsewhere"}, {"size", kProgram.size()}, {"lastModified", time}}),
            "null");
  EXPECT_EQ(type_of({{"name", "setup"}, {"size", 1}, {"lastModified", time}}), "null");
  EXPECT_EQ(type_of({{"name", "setup"}, {"size", -1}, {"lastModified", time}}),
            "refused: invalid args: a file is named by an id, or by a name, size and time");
}

}  // namespace
}  // namespace vantrell
