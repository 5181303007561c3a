// Linux: the shared MIME database, through GIO's content type of the file on disk.
#include <gio/gio.h>

#include "files/content_type.h"
#include "platform/glib_owners.h"

namespace vantrell::files {

std::optional<std::string> platform_media_type(const std::filesystem::path& path) {
  const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  // Links are followed: the type is that of the file an upload would read.
  const GObjectPtr<GFileInfo> info(g_file_query_info(file.get(),
                                                     G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                     G_FILE_QUERY_INFO_NONE, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (!info) return std::nullopt;
  const char* content_type =
      g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
  if (content_type == nullptr) return std::nullopt;
  // A content type is a media type on Linux, but not everywhere GIO runs; ask for the media type.
  const GCharPtr media_type(g_content_type_get_mime_type(content_type));
  if (!media_type) return std::nullopt;
  return std::string(media_type.get());
}

}  // namespace vantrell::files
