// The open-file dialog's filters, from the media types WebKit passes on for a file input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/file_filters.h"

namespace vantrell::gtk {
namespace {

// The angle brackets mark a name that came from this callback. Expected names without them, such
// as "Image files", must therefore be made by the filter code itself.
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
  // The upload zone's list without application/octet-stream: eight types go in and seven are kept.
  const std::vector<std::string> kept = {
      "image/*",
      "application/pdf",
      "application/msword",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "model/stl",
      "application/zip",
      "application/dicom",
  };
  // One combined filter and then one for each kept type, eight in all. The combined one comes
  // first, which the test of the accepted kinds further down relies on when it takes front().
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

// One accept list, the filters it must give, and the reason, which is printed when they differ.
struct Row {
  std::vector<std::string> types;
  std::vector<FileFilterSpec> filters;
  const char* reason;
};

// The rows cover what is dropped or merged before filters are made. " Application/PDF " is trimmed
// and lower-cased, so its three spellings leave one type, and a single type gets no combined
// filter. "pdf", "/pdf" and "application/" each lack the slash or one side of it and are skipped.
// When nothing usable is left, the result is empty, the same as for no accept list.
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

TEST(FileFilters, TypeWithoutDescriptionIsNamedByItself) {
  // The callback has no description to give, so the media type itself must become the name.
  const auto filters = file_filters_for({"model/x-new"}, [](std::string_view) { return ""; });
  // Stops the test on any other count, because the next line indexes the first element.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "model/x-new");
}

// The GTK filter as the dialog applies it to a listed file, whose type GTK guesses from its name.
bool lets_through(const FileFilterSpec& spec, const char* name, const char* content_type) {
  // Owns the filter until the function returns; the call below only borrows the pointer.
  const auto filter = gtk_file_filter_for(spec);
  GtkFileFilterInfo info{};
  // Tells GTK which fields of the info are filled in; the others stay null from the initialisation
  // above.
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
  info.display_name = name;
  info.mime_type = content_type;
  return gtk_file_filter_filter(filter.get(), &info);
}

TEST(FileFilters, AllSupportedFilesShowsTheAcceptedKindsAndHidesTheRest) {
  // Copies the first filter out, because the vector it comes from is a temporary that is gone
  // after this statement; a reference would dangle.
  const FileFilterSpec all = filters_for(kUploadZoneTypes).front();
  EXPECT_EQ(all.name, "All supported files");
  struct File {
    const char* name;
    const char* type;
    bool shown;
  };
  const File files[] = {
      {"x-ray.png", "image/png", true},
      {"PHOTO.JPG", "image/jpeg", true},
      {"scan.tif", "image/tiff", true},
      {"drawing.bmp", "image/bmp", true},
      {"report.pdf", "application/pdf", true},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       true},
      {"crown.stl", "model/stl", true},
      {"study.zip", "application/zip", true},
      {"slice.dcm", "application/dicom", true},
      // Kept out only because octet-stream is not a rule: in the MIME database every type is one.
      {"notes.txt", "text/plain", false},
      {"setup.exe", "application/x-ms-dos-executable", false},
      {"clip.mp4", "video/mp4", false},
  };
  for (const File& file : files) {
    EXPECT_EQ(lets_through(all, file.name, file.type), file.shown) << file.name;
  }
}

TEST(FileFilters, GtkFilterCarriesTheName) {
  const auto filter = gtk_file_filter_for({"PDF document", {"application/pdf"}});
  EXPECT_STREQ(gtk_file_filter_get_name(filter.get()), "PDF document");
  // A new GtkFileFilter starts with a floating reference. The owner must have sunk it, or the
  // first container to take the filter would claim that same reference and it would be released
  // twice.
  EXPECT_EQ(g_object_is_floating(filter.get()), FALSE);
}

// Unlike the tests with the fake callback, this one compares exact words from the machine's own
// database, so a different wording there fails it.
TEST(FileFilters, SystemDescribesTheUploadTypes) {
  // Names come from the system's MIME database (shared-mime-info, which GTK depends on).
  EXPECT_EQ(describe_mime_type("application/pdf"), "PDF document");
  EXPECT_EQ(describe_mime_type("application/dicom"), "DICOM image");
  EXPECT_EQ(describe_mime_type("model/stl"), "STL 3D model");
}

}  // namespace
}  // namespace vantrell::gtk
