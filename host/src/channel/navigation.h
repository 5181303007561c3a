#pragma once

#include <string_view>

namespace vantrell {

// What the web view is about to open: a page in the window, or a new window.
enum class Navigation { kInWindow, kNewWindow };

// Whether the window may open `uri` (empty when the web view gave none). Only the interface's own
// pages are shown, under `app_origin`, and about:blank, which the web view opens on its own;
// links elsewhere, files dropped where the page did not take them, and new windows are refused.
// Each shell asks this for every navigation and only translates the answer.
bool may_navigate(Navigation kind, std::string_view uri, std::string_view app_origin);

}  // namespace vantrell
