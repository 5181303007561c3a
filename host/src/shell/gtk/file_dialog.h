#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/glib_owners.h"

namespace vantrell::gtk {

// Answers the web view's file inputs with the system's open-file dialog instead of WebKit's plain
// one: modal to the view's window, named filters for the accepted types, and it opens in the folder
// the user last took files from during this run. The dialog runs beside the event loop; the window
// keeps drawing and nothing waits for the user.
class FileDialog {
 public:
  // Told the paths of every pick the user confirms, before the page gets the files.
  using OnPicked = std::function<void(std::vector<std::filesystem::path>)>;

  explicit FileDialog(OnPicked on_picked = {}) : on_picked_(std::move(on_picked)) {}
  ~FileDialog();
  FileDialog(const FileDialog&) = delete;
  FileDialog& operator=(const FileDialog&) = delete;

  // The web view's "run-file-chooser" handler, with the dialog as its data. It takes every
  // request, so WebKit never shows its own dialog.
  static gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                      gpointer dialog);

 private:
  void open(WebKitWebView* view, WebKitFileChooserRequest* request);
  void finish(gint response);

  OnPicked on_picked_;
  // Where the next dialog opens; empty until the user has chosen files.
  std::string last_folder_;
  // The open dialog and the request it answers; empty while none is open.
  GObjectPtr<GtkFileChooserNative> dialog_;
  GObjectPtr<WebKitFileChooserRequest> request_;
};

}  // namespace vantrell::gtk
