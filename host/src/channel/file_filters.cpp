#include "channel/file_filters.h"

#include <algorithm>

#include "lib/text.h"

namespace vantrell {
namespace {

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
    family[0] = upper(family[0]);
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
    std::string type = lower(trim(entry, kBlanks));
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

}  // namespace vantrell
