// The platform's media type of files handed over: the shared MIME database goes by the name where
// it is sure of it and by the first bytes where it is not, and only ever by the bytes of the file
// that was chosen. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/leased_file.h"
#include "../support/swapped_files.h"
#include "../support/temp_folder.h"
#include "files/content_type.h"

namespace vantrell::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::TempFolder;

// The file at `path` as the user hands it over.
platform::ChosenFile chosen(const fs::path& path) {
  auto file = platform::take_as_chosen(path);
  if (!file) throw std::runtime_error(file.error().message);
  return file.value();
}

// The first bytes of files of each kind, enough for the database's magic rules.
const std::string kProgram = "MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff\0\0"s + std::string(48, '\0');
const std::string kJpeg = "\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0"s;
const std::string kDicom = std::string(128, '\0') + "DICM\2\0\0\0"s;
const std::string kHeic =
    "\0\0\0\x18"
    "ftypheic\0\0\0\0mif1heic"s;
const std::string kZip = "PK\3\4\x14\0\0\0\x08\0"s;
const std::string kStl = "solid crown\nfacet normal 0 0 1\nendfacet\nendsolid crown\n";
const std::string kBytes = "\0\1\2\3\xfe\xfd\xfc\xfb\x10\x20\x30\x40\0\0\x7f\x80"s;

TEST(PlatformMediaType, NameFirstThenContent) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string type;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"setup.exe", kProgram, "application/x-ms-dos-executable", "a Windows program"},
      {"SETUP.EXE", kProgram, "application/x-ms-dos-executable", "names match in any case"},
      {"setup", kProgram, "application/x-ms-dos-executable", "no name to go by: its bytes"},
      {"firmware.bin", kBytes, "application/octet-stream", "bytes of no known kind"},
      {"slice.dcm", kDicom, "application/dicom", "DICOM"},
      {"crown.stl", kStl, "model/stl", "an STL model"},
      {"photo.heic", kHeic, "image/heif", "a HEIC photo is of the HEIF type"},
      {"letter.docx", kZip,
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "a Word document, though its bytes are a ZIP archive's"},
      {"xray.png", kJpeg, "image/png", "a sure name wins over the bytes"},
      {"xray", kJpeg, "image/jpeg", "a JPEG without a name to go by"},
      {"visit-notes", "Notes about the visit.\n", "text/plain", "text without an extension"},
      {"empty.pdf", "", "application/pdf", "an empty file goes by its name"},
  };
  TempFolder folder("vantrell-types");
  for (const auto& c : cases) {
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(platform_media_type(chosen(folder / c.name)), c.type) << c.name << ": " << c.why;
  }
}

// Whatever a path leads to after the file was chosen, its type is never taken from there: the
// name decides when it is sure, and otherwise there is none (the page's table then decides).
TEST(PlatformMediaType, AFileSwappedSinceItWasChosenIsTypedByItsNameAlone) {
  const std::string kPdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"s;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> swap;
    std::optional<std::string> type;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"scan",
       [&](const fs::path& path) {
         const fs::path report = path.parent_path() / "report.pdf";
         std::ofstream(report, std::ios::binary) << kPdf;
         fs::remove(path);
         fs::create_symlink(report, path);
       },
       std::nullopt, "a link to a PDF elsewhere: the PDF was never chosen"},
      {"scan", test_support::move_twin_over, std::nullopt,
       "another file of the same size and time moved over it"},
      {"scan", test_support::swap_for_fifo, std::nullopt, "a FIFO, which is no file to upload"},
      {"xray.png", test_support::swap_for_fifo, "image/png", "a sure name needs no look inside"},
  };
  for (const auto& c : cases) {
    TempFolder folder("vantrell-types");
    std::ofstream(folder / c.name, std::ios::binary) << kJpeg;
    const platform::ChosenFile file = chosen(folder / c.name);
    c.swap(file.path);
    test_support::FifoLetGo let_go(file.path);
    EXPECT_EQ(platform_media_type(file), c.type) << c.why;
  }
}

TEST(PlatformMediaType, AFileAnotherProgramHoldsIsTypedByItsNameAtOnce) {
  TempFolder folder("vantrell-types");
  std::ofstream(folder / "scan", std::ios::binary) << kJpeg;
  std::ofstream(folder / "xray.png", std::ios::binary) << kJpeg;
  const platform::ChosenFile scan = chosen(folder / "scan");
  const platform::ChosenFile xray = chosen(folder / "xray.png");
  test_support::LeasedFile scan_lease(scan.path);
  test_support::LeasedFile xray_lease(xray.path);

  auto looked_up = std::async(std::launch::async, [&] {
    return std::pair(platform_media_type(scan), platform_media_type(xray));
  });
  // A look-up that waits for the other program would wait out the kernel's lease-break time.
  if (looked_up.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the look-up waits for the program that holds the file";
    scan_lease.release();
    xray_lease.release();
  }
  const auto [scan_type, xray_type] = looked_up.get();
  EXPECT_EQ(scan_type, std::nullopt) << "its name does not say, and its bytes are held";
  EXPECT_EQ(xray_type, "image/png");
}

TEST(PlatformMediaType, NoneForAFileThatIsNoLongerThereWhenItsNameDoesNotSay) {
  TempFolder folder("vantrell-types");
  std::ofstream(folder / "setup", std::ios::binary) << kProgram;
  const platform::ChosenFile file = chosen(folder / "setup");
  fs::remove(file.path);
  EXPECT_EQ(platform_media_type(file), std::nullopt);
}

}  // namespace
}  // namespace vantrell::files
