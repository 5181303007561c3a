#include "shell/gtk/drop_observer.h"

#include <string_view>

#include "files/file_uri.h"

namespace vantrell::gtk {

void DropObserver::watch(GtkWidget* widget) {
  // Connected before the web view's own handlers run (they run after the default), and drag-drop
  // answers FALSE, so the web view handles every drop exactly as it would without this.
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), this);
}

void DropObserver::follow(GdkDragContext* context) {
  if (drag_.get() == context) return;
  drag_ = g_object_ref_owned(context);
  paths_.clear();
  have_paths_ = false;
  dropped_ = false;
}

// The web view asks for the drag's data while it hovers, and perhaps again at the drop; the
// paths are handed over only once the user has let go.
void DropObserver::on_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self) {
  auto& observer = *static_cast<DropObserver*>(self);
  if (data == nullptr || gtk_selection_data_get_length(data) < 0) return;
  GCharPtr target_name(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (target_name == nullptr || std::string_view(target_name.get()) != "text/uri-list") return;
  observer.follow(context);
  observer.paths_.clear();
  if (GStrvPtr uris{gtk_selection_data_get_uris(data)}) {
    for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
      if (auto path = files::path_of_file_uri(*uri)) observer.paths_.push_back(std::move(*path));
    }
  }
  observer.have_paths_ = true;
  observer.hand_over_if_complete();
}

gboolean DropObserver::on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                               gpointer self) {
  auto& observer = *static_cast<DropObserver*>(self);
  observer.follow(context);
  observer.dropped_ = true;
  // Until its links arrive (at once when they came while the drag hovered), this drop is one of
  // no files: the page can never be handed the files of an earlier drop.
  if (!observer.have_paths_) observer.hand_over_({});
  observer.hand_over_if_complete();
  return FALSE;
}

void DropObserver::hand_over_if_complete() {
  if (!dropped_ || !have_paths_) return;
  hand_over_(std::move(paths_));
  paths_.clear();
  have_paths_ = false;
}

}  // namespace vantrell::gtk
