#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace vantrell::gtk {

// The event the page gets when the user closes the window. A page that cancels it asks the user
// itself, and closes the window from script if the user says so.
inline constexpr std::string_view kCloseRequestedEvent = "vantrell:close-requested";

// Lets the page ask before the window closes: the page may still have uploads to send. The
// window's close button (or the desktop's close) first tells the page; the window closes unless
// the page says within two seconds that it will ask the user. A page that is stuck or gone never
// keeps the window open.
class CloseQuestion {
 public:
  CloseQuestion() = default;
  CloseQuestion(const CloseQuestion&) = delete;
  CloseQuestion& operator=(const CloseQuestion&) = delete;
  ~CloseQuestion();

  // Both must outlive the question or be destroyed with the window.
  void watch(GtkWidget* window, WebKitWebView* view);

 private:
  struct Asking;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_answer(GObject* view, GAsyncResult* result, gpointer asking);
  static gboolean on_silence(gpointer asking);
  // The first of the answer and the silence decides; the second only lets go.
  static void decide(Asking* asking, bool close);

  GtkWidget* window_ = nullptr;  // a weak pointer: null once the window is destroyed
  WebKitWebView* view_ = nullptr;
};

}  // namespace vantrell::gtk
