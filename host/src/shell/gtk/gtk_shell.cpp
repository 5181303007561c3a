// The Linux window shell: one GTK window holding a WebKitGTK web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "channel/navigation.h"
#include "lib/identity.h"
#include "shell/gtk/close_question.h"
#include "shell/gtk/drop_observer.h"
#include "shell/gtk/file_dialog.h"
#include "shell/gtk/post_to_main.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/shell.h"

namespace vantrell::shell {
namespace {

struct Shell {
  const AppContext& context;
  HostServices& services;
  RunOptions options;
  gtk::SchemeHandler scheme;
  gtk::FileDialog file_dialog{[&services = services](std::vector<std::filesystem::path> paths) {
    services.files_picked(std::move(paths));
  }};
  gtk::DropObserver drops{[&services = services](std::vector<std::filesystem::path> paths) {
    services.handed_files().dropped(std::move(paths));
  }};
  gtk::CloseQuestion close_question{};
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The web view's navigations, decided by the rule of channel/navigation.h.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* shell = static_cast<Shell*>(data);
  Navigation kind;
  const char* uri = nullptr;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      kind = Navigation::kInWindow;
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      kind = Navigation::kNewWindow;
      break;
    default:
      return FALSE;
  }
  if (may_navigate(kind, uri != nullptr ? uri : "", shell->context.grant.origin())) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(identity::kProductName).c_str());
  webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                      identity::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A session drives the one window; it never opens another.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<Shell*>(data)->view;
                   }),
                   shell);
}

GdkPixbuf* window_icon() {
  const auto pixels = embedded_window_icon();
  GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return icon;
}

Status create_window(Shell& shell) {
  const WindowDescription& description = shell.context.window;

  shell.web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  const std::string scheme(identity::kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      shell.web_context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Shell*>(data)->scheme.handle(request);
      },
      &shell, nullptr);
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started),
                     &shell);
  }

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (shell.window == nullptr) return fail("the main window could not be created");
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, description.title.c_str());
  gtk_window_set_default_size(window, description.width, description.height);
  GdkGeometry limits{};
  limits.min_width = description.min_width;
  limits.min_height = description.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, description.resizable);
  if (description.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "is-controlled-by-automation", shell.options.automation,
                                            nullptr));
  if (shell.view == nullptr) return fail("the web view could not be created");
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, description.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  shell.scheme.set_main_view(shell.view);

  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "run-file-chooser", G_CALLBACK(gtk::FileDialog::on_run_file_chooser),
                   &shell.file_dialog);
  shell.drops.watch(GTK_WIDGET(shell.view));
  shell.close_question.watch(shell.window, shell.view);
  // Closing from script (or ending a WebDriver session) closes the window.
  g_signal_connect_swapped(shell.view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<Shell*>(data);
                     shell->window = nullptr;
                     shell->view = nullptr;
                     shell->scheme.set_main_view(nullptr);
                     gtk_main_quit();
                   }),
                   &shell);

  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  webkit_web_view_load_uri(shell.view, shell.context.document_url.c_str());
  gtk_widget_show_all(shell.window);
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  return Unit{};
}

}  // namespace

Status run(const AppContext& context, const ServiceRegistry& registry, RunOptions options) {
  // The window's WM_CLASS (both halves) and Wayland app id are the identifier, which is also the
  // desktop entry's name and StartupWMClass, so the dock groups the window under that entry. The
  // name must be set before GTK starts; GTK then sets the class from it, capitalised, so the class
  // is set again after.
  const std::string identifier(identity::kIdentifier);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(identity::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display != nullptr ? display : ""));
  }
  gdk_set_program_class(identifier.c_str());

  // WebKit makes its default context inside GLib's class initialisation and, when automation is
  // on, starts its inspector server there: it makes GIO socket types while it holds GLib's
  // class-init lock. The Secret Service thread that the services start (reading the cookie key)
  // registers the same types on its way to D-Bus and needs that lock to finish one; if it began
  // first, each thread waits for the other and the program hangs before its window opens, never
  // connecting to WebKitWebDriver. So the context is made while this is the only thread.
  webkit_web_context_get_default();

  auto services = HostServices::create(registry, context, gtk::post_to_main);
  if (!services) return services.error();

  // Ended before the services it calls, which end themselves on the way out.
  Shell shell{context, **services, options, gtk::SchemeHandler(context, **services)};
  if (auto created = create_window(shell); !created) return created;
  gtk_main();
  return Unit{};
}

}  // namespace vantrell::shell
