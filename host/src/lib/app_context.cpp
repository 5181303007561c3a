/*
 * Assembles the start-up context and decides which callers the host accepts. The grant and the
 * document URL are built from one origin string, so the window's first page and the origin admit()
 * compares against cannot drift apart.
 */
#include "lib/app_context.h"

#include "lib/identity.h"
#include "lib/text.h"

namespace vantrell {

Status PermissionGrant::admit(std::string_view window_label, std::string_view page_origin) const {
  if (window_label != window_label_ || page_origin != origin_) {
    return fail("calls are accepted only from the main window's own content");
  }
  return Unit{};
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return lower(url.substr(0, authority_end));
}

Result<AppContext> build_app_context(const AssetTable& assets) {
  auto allow_list = AllowList::for_service(identity::kServiceBaseUrl);
  if (!allow_list) return allow_list.error();
  if (assets.resolve("/") == nullptr) return fail("the asset table holds no interface document");

  WindowDescription window;
  window.developer_tools = identity::kAutomation;
  const std::string origin(identity::kDevServer ? identity::kDevServerUrl : identity::kAppOrigin);
  return AppContext{
      .window = window,
      .grant = PermissionGrant(window.label, origin),
      .allow_list = std::move(allow_list).value(),
      .assets = &assets,
      .document_url = origin + window.document,
  };
}

}  // namespace vantrell
