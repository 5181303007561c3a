// The open-file dialog's filters, from the media types the web view passes on for a file input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/file_filters.h"

namespace vantrell {
namespace {

// Checks the filters that file_filters_for makes from a list of media types: which types are kept,
// how each filter is named and in what order they come. A describing function is passed in with
// the types, so no test here depends on the descriptions installed on the machine. The angle
// brackets this one adds show which names came from it and which the filter code chose itself.
std::string fake_description(std::string_view type) { return "<" + std::string(type) + ">"; }

std::vector<FileFilterSpec> filters_for(const std::vector<std::string>& types) {
  return file_filters_for(types, fake_description);
}

// What WebKit passes on for the upload zone's accept list: its media types in the page's order;
// the extensions (.jpg ... .dcm) are not passed on.
const std::vector<std::string> kUploadZoneTypes = {
    "image/*",
    "application/pdf",
    "application/msword",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "model/stl",
    "application/octet-stream",
    "application/zip",
    "application/dicom",
};

TEST(FileFilters, UploadZoneGetsAllSupportedFirstThenOneFilterPerTypeInOrder) {
  // The zone's eight types less application/octet-stream. That one is dropped without turning the
  // filters off for the other seven.
  const std::vector<std::string> kept = {
      "image/*",
      "application/pdf",
      "application/msword",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "model/stl",
      "application/zip",
      "application/dicom",
  };
  // Seven kept types give eight filters, the joint one first. "Image files" has no brackets
  // because a family's name does not come from the describing function.
  const std::vector<FileFilterSpec> expected = {
      {"All supported files", kept},
      {"Image files", {"image/*"}},
      {"<application/pdf>", {"application/pdf"}},
      {"<application/msword>", {"application/msword"}},
      {"<application/vnd.openxmlformats-officedocument.wordprocessingml.document>",
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"<model/stl>", {"model/stl"}},
      {"<application/zip>", {"application/zip"}},
      {"<application/dicom>", {"application/dicom"}},
  };
  EXPECT_EQ(filters_for(kUploadZoneTypes), expected);
}

// One case: the types passed in, the whole list of filters expected back in order, and the text
// printed when they differ.
struct Row {
  std::vector<std::string> types;
  std::vector<FileFilterSpec> filters;
  const char* reason;
};

const Row kRows[] = {
    {{}, {}, "no accept list: no filter, every file shows"},
    {{"application/octet-stream"}, {}, "any bytes: a filter would hide nothing"},
    {{"*/*"}, {}, "any type at all"},
    {{"application/pdf"},
     {{"<application/pdf>", {"application/pdf"}}},
     "one type: no second filter that says the same"},
    {{" Application/PDF ", "application/pdf", "APPLICATION/pdf"},
     {{"<application/pdf>", {"application/pdf"}}},
     "case and spaces do not make a second type"},
    {{"audio/*", "model/stl"},
     {{"All supported files", {"audio/*", "model/stl"}},
      {"Audio files", {"audio/*"}},
      {"<model/stl>", {"model/stl"}}},
     "a family is named after the family, the database only says \"audio/* type\""},
    {{"pdf", "/pdf", "application/", "", "application/pdf"},
     {{"<application/pdf>", {"application/pdf"}}},
     "entries that are no media type are left out"},
};

TEST(FileFilters, Table) {
  for (const Row& row : kRows) {
    EXPECT_EQ(filters_for(row.types), row.filters) << row.reason;
  }
}

// An empty description must not leave a nameless entry in the dialog, so the type itself becomes
// the name. With a single type there is no joint filter, hence the size of one.
TEST(FileFilters, TypeWithoutDescriptionIsNamedByItself) {
  const auto filters = file_filters_for({"model/x-new"}, [](std::string_view) { return ""; });
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "model/x-new");
}

}  // namespace
}  // namespace vantrell
