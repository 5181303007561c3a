/*
 * Makes GTK filter objects from filter specs, and finds readable descriptions of MIME types
 * through GLib's content-type functions, freeing the C strings those return.
 */
#include "shell/gtk/file_filters.h"

#include <memory>

namespace vantrell::gtk {
std::string describe_mime_type(std::string_view mime_type) {
  const std::unique_ptr<gchar, decltype(&g_free)> content_type(
      g_content_type_from_mime_type(std::string(mime_type).c_str()), g_free);
  // A MIME type with no content type gives an empty string, as does a missing description below;
  // callers get no error.
  if (!content_type) return {};
  const std::unique_ptr<gchar, decltype(&g_free)> description(
      g_content_type_get_description(content_type.get()), g_free);
  return description ? description.get() : "";
}

GObjectPtr<GtkFileFilter> gtk_file_filter_for(const FileFilterSpec& spec) {
  // A new filter is floating; the owner holds a real reference.
  GObjectPtr<GtkFileFilter> filter(GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new())));
  gtk_file_filter_set_name(filter.get(), spec.name.c_str());
  for (const std::string& type : spec.mime_types) {
    gtk_file_filter_add_mime_type(filter.get(), type.c_str());
  }
  return filter;
}

}  // namespace vantrell::gtk
