#include "shell/gtk/file_dialog.h"

#include <memory>
#include <vector>

#include "lib/identity.h"
#include "shell/gtk/file_filters.h"

namespace vantrell::gtk {
namespace {

std::vector<std::string> accepted_types(WebKitFileChooserRequest* request) {
  // WebKit passes on only the media types of the input's accept list, not its extensions.
  std::vector<std::string> types;
  const gchar* const* listed = webkit_file_chooser_request_get_mime_types(request);
  for (int i = 0; listed != nullptr && listed[i] != nullptr; ++i) types.emplace_back(listed[i]);
  return types;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(files, g_free);
  return paths;
}

std::string title(bool multiple) {
  return std::string(multiple ? "Choose files to upload" : "Choose a file to upload") + " - " +
         std::string(identity::kProductName);
}

}  // namespace

FileDialog::~FileDialog() {
  // The request goes with its page; dropping our reference is all that is left to do.
  if (dialog_) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_.get()));
}

gboolean FileDialog::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                         gpointer dialog) {
  static_cast<FileDialog*>(dialog)->open(view, request);
  return TRUE;
}

void FileDialog::open(WebKitWebView* view, WebKitFileChooserRequest* request) {
  // One dialog at a time: a second request while one is open is answered as cancelled.
  if (dialog_) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);

  dialog_.reset(gtk_file_chooser_native_new(title(multiple).c_str(), parent,
                                            GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
  request_ = g_object_ref_owned(request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_.get());
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // The page reads what it is given from the disk: only local files can be handed over.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilterSpec& spec : file_filters_for(accepted_types(request), describe_mime_type)) {
    gtk_file_chooser_add_filter(chooser, gtk_file_filter_for(spec).get());
  }
  if (!last_folder_.empty()) gtk_file_chooser_set_current_folder(chooser, last_folder_.c_str());

  g_signal_connect(dialog_.get(), "response",
                   G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer self) {
                     static_cast<FileDialog*>(self)->finish(response);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void FileDialog::finish(gint response) {
  // The signal's emission holds the dialog until it returns.
  const auto dialog = std::move(dialog_);
  const auto request = std::move(request_);
  const std::vector<std::string> paths = response == GTK_RESPONSE_ACCEPT
                                             ? chosen_paths(GTK_FILE_CHOOSER(dialog.get()))
                                             : std::vector<std::string>{};
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request.get());
    return;
  }
  // The folder of the chosen files, not the one the dialog showed: a path typed into the location
  // bar, or a pick from Recent, leaves the dialog's own folder elsewhere.
  const GCharPtr folder(g_path_get_dirname(paths.front().c_str()));
  last_folder_ = folder.get();
  if (on_picked_) on_picked_({paths.begin(), paths.end()});

  std::vector<const gchar*> list;
  for (const std::string& path : paths) list.push_back(path.c_str());
  list.push_back(nullptr);
  webkit_file_chooser_request_select_files(request.get(), list.data());
}

}  // namespace vantrell::gtk
