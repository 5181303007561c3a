// The open-file dialog's filters as GTK makes and applies them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/file_filters.h"

namespace vantrell::gtk {
namespace {

// The GTK filter as the dialog applies it to a listed file, whose type GTK guesses from its name.
bool lets_through(const FileFilterSpec& spec, const char* name, const char* content_type) {
  const auto filter = gtk_file_filter_for(spec);
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
  info.display_name = name;
  info.mime_type = content_type;
  return gtk_file_filter_filter(filter.get(), &info);
}

TEST(GtkFileFilters, AllSupportedFilesShowsTheAcceptedKindsAndHidesTheRest) {
  // The first filter of the upload zone's (tests/channel/test_file_filters.cpp).
  const FileFilterSpec all = {"All supported files",
                              {
                                  "image/*",
                                  "application/pdf",
                                  "application/msword",
                                  "application/"
                                  "vnd.openxmlformats-officedocument.wordprocessingml.document",
                                  "model/stl",
                                  "application/zip",
                                  "application/dicom",
                              }};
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

TEST(GtkFileFilters, GtkFilterCarriesTheName) {
  const auto filter = gtk_file_filter_for({"PDF document", {"application/pdf"}});
  EXPECT_STREQ(gtk_file_filter_get_name(filter.get()), "PDF document");
  EXPECT_EQ(g_object_is_floating(filter.get()), FALSE);
}

TEST(GtkFileFilters, SystemDescribesTheUploadTypes) {
  // Names come from the system's MIME database (shared-mime-info, which GTK depends on).
  EXPECT_EQ(describe_mime_type("application/pdf"), "PDF document");
  EXPECT_EQ(describe_mime_type("application/dicom"), "DICOM image");
  EXPECT_EQ(describe_mime_type("model/stl"), "STL 3D model");
}

}  // namespace
}  // namespace vantrell::gtk
