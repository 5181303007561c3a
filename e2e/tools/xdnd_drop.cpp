// Drops files on a window as a file manager does: an XDND drag of a text/uri-list from a GTK drag
// source, moved and released through the X server (XTest) at given screen coordinates. For the
// end-to-end tests under Xvfb, where no person drags and no window manager runs.
//
//   xdnd-drop X Y PATH...
//
// Prints what happened on one line. Exit status: 0 when the window under (X, Y) took the drop and
// reported it finished; 3 when the drop failed after the release; 4 when a step did not happen in
// time (no window there took part, or none would take the drop); 2 for wrong arguments.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFailed = 3;
constexpr int kTimedOut = 4;
constexpr guint kStepSeconds = 15;
constexpr guint kPointerStepMs = 30;
constexpr int kPointerSteps = 10;
// Steps that the pointer rests over the drop point before it may let go, as a hand does: the page
// under it gets dragover events before the drop.
constexpr int kRestingSteps = 10;

enum class Stage { kShowing, kStarting, kAwaitingAnswer, kDropping };

const char* waiting_for(Stage stage) {
  switch (stage) {
    case Stage::kShowing:
      return "the source window to be shown";
    case Stage::kStarting:
      return "GTK to start the drag";
    case Stage::kAwaitingAnswer:
      return "a window at the drop point to accept the drag";
    case Stage::kDropping:
      return "the window to finish the drop";
  }
  return "";
}

struct Drop {
  int x = 0;
  int y = 0;
  std::vector<std::string> uris;
  // What the drag has come to; the watchdog names it when a step takes too long.
  Stage stage = Stage::kShowing;
  guint watchdog = 0;
  bool button_down = false;
  // Whether the window under the pointer last said it would take the drop.
  bool accepted = false;
  bool failed = false;
  int data_requests = 0;
};

Drop drop;

Display* xdisplay() { return gdk_x11_get_default_xdisplay(); }

void move_pointer(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
}

void set_button(bool down) {
  XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
  XFlush(xdisplay());
  drop.button_down = down;
}

[[noreturn]] void finish(int status, const std::string& line) {
  // A button left down on the server would hold every later test's pointer.
  if (drop.button_down) set_button(false);
  std::fprintf(status == 0 ? stdout : stderr, "%s\n", line.c_str());
  std::exit(status);
}

std::string at_point() { return std::to_string(drop.x) + "," + std::to_string(drop.y); }

// Each step gets its own time limit, so a slow machine is not mistaken for a lost drop.
void next_stage(Stage stage) {
  drop.stage = stage;
  if (drop.watchdog != 0) g_source_remove(drop.watchdog);
  drop.watchdog = g_timeout_add_seconds(
      kStepSeconds,
      [](gpointer) -> gboolean {
        finish(kTimedOut,
               "drop at " + at_point() + ": timed out waiting for " + waiting_for(drop.stage));
      },
      nullptr);
}

// Press on the source and move past GTK's drag threshold: GTK starts the drag as it would for a
// person's hand.
gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  int left = 0;
  int top = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
  next_stage(Stage::kStarting);
  move_pointer(left + 10, top + 10);
  set_button(true);
  move_pointer(left + 40, top + 40);
  return FALSE;
}

// The window under the pointer answers each position with the action it would take there (for a
// web view, once its page has handled the drag event); GTK reports when that action changes.
void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  drop.accepted = action != 0;
}

// Moves the pointer to the drop point in steps, as a hand does. There it nudges the pointer by a
// pixel each step, so the window is asked again (and its page gets dragover events), and lets go
// once it has rested a moment and the window accepts.
void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  next_stage(Stage::kAwaitingAnswer);
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
  struct Path {
    int from_x = 0;
    int from_y = 0;
    int step = 0;
  };
  auto* path = new Path;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &path->from_x, &path->from_y);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPointerStepMs,
      [](gpointer data) -> gboolean {
        auto* path = static_cast<Path*>(data);
        if (drop.stage != Stage::kAwaitingAnswer) return G_SOURCE_REMOVE;
        const int step = ++path->step;
        if (step > kPointerSteps + kRestingSteps && drop.accepted) {
          next_stage(Stage::kDropping);
          set_button(false);
          return G_SOURCE_REMOVE;
        }
        if (step <= kPointerSteps) {
          move_pointer(path->from_x + (drop.x - path->from_x) * step / kPointerSteps,
                       path->from_y + (drop.y - path->from_y) * step / kPointerSteps);
        } else {
          move_pointer(drop.x + step % 2, drop.y);
        }
        return G_SOURCE_CONTINUE;
      },
      path, [](gpointer data) { delete static_cast<Path*>(data); });
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  ++drop.data_requests;
  std::vector<gchar*> uris;
  for (std::string& uri : drop.uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  drop.failed = true;
  const char* why = result == GTK_DRAG_RESULT_NO_TARGET         ? "the window refused it"
                    : result == GTK_DRAG_RESULT_TIMEOUT_EXPIRED ? "the window never finished it"
                                                                : "it was cancelled";
  finish(kFailed, "drop at " + at_point() + " failed: " + why);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (drop.failed) return;
  finish(0, "dropped " + std::to_string(drop.uris.size()) + " item(s) at " + at_point() +
                "; the window read them " + std::to_string(drop.data_requests) + " time(s)");
}

bool parse_coordinate(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 100000) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !parse_coordinate(argv[1], drop.x) || !parse_coordinate(argv[2], drop.y)) {
    std::fprintf(stderr, "usage: %s X Y PATH...\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    // Absolute, and percent-encoded as file managers send them (spaces, non-ASCII names).
    const std::unique_ptr<gchar, decltype(&g_free)> path(g_canonicalize_filename(argv[i], nullptr),
                                                         g_free);
    const std::unique_ptr<gchar, decltype(&g_free)> uri(
        g_filename_to_uri(path.get(), nullptr, nullptr), g_free);
    if (!uri) {
      std::fprintf(stderr, "not a file path: %s\n", argv[i]);
      return 2;
    }
    drop.uris.emplace_back(uri.get());
  }
  if (!gtk_init_check(nullptr, nullptr)) finish(kTimedOut, "cannot open the display");

  // A small window in the screen's corner, away from the drop point; it places itself, as there is
  // no window manager.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 60, 60);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  next_stage(Stage::kShowing);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
