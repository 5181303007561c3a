#include "shell/gtk/file_filters.h"

#include <algorithm>
#include <memory>

namespace vantrell::gtk {
namespace {

std::string normalized(std::string_view type) {
  const auto first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return lower;
}

// In the MIME database every file type is a kind of application/octet-stream, so a filter with
// that type (or with */*) lets every file through and filters nothing. Files that the page takes
// under that type by their extension (.stl) have a type of their own in the same list.
bool matches_any_file(std::string_view type) {
  return type == "application/octet-stream" || type == "*/*";
}

std::string name_of(const std::string& type, const DescribeMimeType& describe) {
  // The database describes a whole family only as "image/* type".
  if (type.ends_with("/*")) {
    std::string family = type.substr(0, type.size() - 2);
    family[0] = static_cast<char>(g_ascii_toupper(family[0]));
    return family + " files";
  }
  std::string description = describe(type);
  return description.empty() ? type : description;
}

}  // namespace

std::vector<FileFilterSpec> file_filters_for(const std::vector<std::string>& accepted_types,
                                             const DescribeMimeType& describe) {
  std::vector<std::string> types;
  for (const std::string& entry : accepted_types) {
    std::string type = normalized(entry);
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) continue;
    if (matches_any_file(type) || std::ranges::find(types, type) != types.end()) continue;
    types.push_back(std::move(type));
  }

  std::vector<FileFilterSpec> filters;
  if (types.size() > 1) filters.push_back({"All supported files", types});
  for (const std::string& type : types) filters.push_back({name_of(type, describe), {type}});
  return filters;
}

std::string describe_mime_type(std::string_view mime_type) {
  const std::unique_ptr<gchar, decltype(&g_free)> content_type(
      g_content_type_from_mime_type(std::string(mime_type).c_str()), g_free);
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
