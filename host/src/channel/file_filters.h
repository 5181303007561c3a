#pragma once

// The open-file dialog's filters, made from the media types that the page's file input accepts.
// Each shell turns them into its own dialog's filters.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> mime_types;

  bool operator==(const FileFilterSpec&) const = default;
};

// Names a media type for people ("PDF document").
using DescribeMimeType = std::function<std::string(std::string_view mime_type)>;

// "All supported files" first, then one filter per accepted type in the page's order. Types are
// compared without regard to case and each is kept once. An input that accepts no type, or only
// any bytes, gets no filter: the dialog then shows every file.
std::vector<FileFilterSpec> file_filters_for(const std::vector<std::string>& accepted_types,
                                             const DescribeMimeType& describe);

}  // namespace vantrell
