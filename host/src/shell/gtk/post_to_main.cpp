/*
 * Moves the task to the heap and queues it as a one-shot GLib source.
 */
#include "shell/gtk/post_to_main.h"

#include <glib.h>

#include <utility>

namespace vantrell::gtk {

void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  // The destroy notify frees the task, even if the source is removed before it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantrell::gtk
