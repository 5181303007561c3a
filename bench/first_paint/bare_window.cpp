// The baseline of the start-to-first-paint benchmark: a GTK window of the program's size holding a
// WebKitGTK web view with one heading, and nothing else. What the program adds to its start is
// measured against this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vantrell Uploader");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<h1>Vantrell Uploader</h1>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
