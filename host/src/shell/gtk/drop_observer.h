#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/glib_owners.h"

namespace vantrell::gtk {

// Watches drops on the web view without taking them: the drop still reaches the page as drag
// events, which in this web view say that links were dropped but not which. What the user really
// let go over the window (not what was merely dragged across it) is handed on as local paths, an
// empty list for a drop of anything else, so the page can then ask the host for the files of the
// latest drop, and for those only.
class DropObserver {
 public:
  using HandOver = std::function<void(std::vector<std::filesystem::path>)>;

  explicit DropObserver(HandOver hand_over) : hand_over_(std::move(hand_over)) {}
  DropObserver(const DropObserver&) = delete;
  DropObserver& operator=(const DropObserver&) = delete;

  // Connects to the widget's drag signals; the widget must not outlive the observer.
  void watch(GtkWidget* widget);

 private:
  static void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                               GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);

  // A new drag forgets the one before.
  void follow(GdkDragContext* context);
  void hand_over_if_complete();

  HandOver hand_over_;
  GObjectPtr<GdkDragContext> drag_;
  std::vector<std::filesystem::path> paths_;
  bool have_paths_ = false;
  bool dropped_ = false;
};

}  // namespace vantrell::gtk
