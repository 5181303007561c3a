#pragma once

#include <string>
#include <string_view>

#include "lib/allow_list.h"
#include "lib/asset_table.h"
#include "lib/result.h"

namespace vantrell {

// The one window, as created at start. Sizes are logical pixels of the client area.
struct WindowDescription {
  std::string label = "main";
  std::string title = "Vantrell Uploader";
  std::string document = "/index.html";
  int width = 900;
  int height = 700;
  int min_width = 600;
  int min_height = 500;
  bool centred = true;
  bool resizable = true;
  bool zoom_shortcuts = false;
  bool developer_tools = false;
};

// Who may call the host: one window label, and content of the host's own origin in it. What they
// may call is every command a service registered with the dispatcher, and nothing else: a name is
// granted exactly when it exists, so no second list can forget one.
class PermissionGrant {
 public:
  PermissionGrant(std::string window_label, std::string origin)
      : window_label_(std::move(window_label)), origin_(std::move(origin)) {}

  // Empty when the caller may call, otherwise the reason it is refused.
  Status admit(std::string_view window_label, std::string_view page_origin) const;
  const std::string& origin() const { return origin_; }

 private:
  std::string window_label_;
  std::string origin_;
};

struct AppContext {
  WindowDescription window;
  PermissionGrant grant;
  AllowList allow_list;
  const AssetTable* assets = nullptr;
  std::string document_url;  // what the window navigates to at start
};

// Assembles the context from the compiled-in identity, settings and asset table.
Result<AppContext> build_app_context(const AssetTable& assets);

// "scheme://host[:port]" of an absolute URL, lower-cased; empty when the URL has no authority.
std::string origin_of(std::string_view url);

}  // namespace vantrell
