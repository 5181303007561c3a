// The platform's media type of files on disk: the shared MIME database goes by the name where it
// is sure of it and by the first bytes where it is not. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "files/content_type.h"

namespace vantrell::files {
namespace {

using namespace std::string_literals;
using test_support::TempFolder;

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
  };
  TempFolder folder("vantrell-types");
  for (const auto& c : cases) {
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(platform_media_type(folder / c.name), c.type) << c.name << ": " << c.why;
  }
}

TEST(PlatformMediaType, NoneForAFileThatIsNotThere) {
  TempFolder folder("vantrell-types");
  EXPECT_EQ(platform_media_type(folder / "gone.exe"), std::nullopt);
}

}  // namespace
}  // namespace vantrell::files
