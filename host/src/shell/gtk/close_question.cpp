/*
 * Holds back a window's delete event while the page is asked about it by script, then destroys the
 * window or leaves it open. Each event that reaches the page allocates one record shared by two
 * callbacks, the script's result and a timer. Whichever runs first settles the outcome.
 */
#include "shell/gtk/close_question.h"

#include <string>

namespace vantrell::gtk {
namespace {

constexpr guint kPageAnswerMs = 2000;

}  // namespace

struct CloseQuestion::Asking {
  CloseQuestion* question;
  bool decided = false;
  int holders = 2;  // the script's answer and the timer
};

CloseQuestion::~CloseQuestion() {
  // GObject would otherwise write null into these members after they are gone. One that is already
  // null was cleared along with its object, so nothing is left to remove.
  if (window_ != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  if (view_ != nullptr)
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void CloseQuestion::watch(GtkWidget* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
}

gboolean CloseQuestion::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* question = static_cast<CloseQuestion*>(self);
  if (question->view_ == nullptr) return FALSE;
  // True when the page cancelled the event: it asks the user now.
  const std::string script = "!window.dispatchEvent(new Event('" +
                             std::string(kCloseRequestedEvent) + "', {cancelable: true}))";
  auto* asking = new Asking{question};
  webkit_web_view_evaluate_javascript(question->view_, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      on_answer, asking);
  g_timeout_add(kPageAnswerMs, on_silence, asking);
  return TRUE;  // the window stays until the page has answered or kept silent
}

void CloseQuestion::on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* asking = static_cast<Asking*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A script error or a non-boolean result leaves this false, so the window closes as if the page
  // had not objected.
  const bool asks = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  decide(asking, !asks);
}

gboolean CloseQuestion::on_silence(gpointer data) {
  decide(static_cast<Asking*>(data), true);
  return G_SOURCE_REMOVE;
}

void CloseQuestion::decide(Asking* asking, bool close) {
  if (!asking->decided) {
    asking->decided = true;
    if (close && asking->question->window_ != nullptr)
      gtk_widget_destroy(asking->question->window_);
  }
  // The loser still needs the record: with an answer after 50 ms, `holders` drops from 2 to 1, and
  // the timer at 2000 ms brings it to 0 and frees it.
  if (--asking->holders == 0) delete asking;
}

}  // namespace vantrell::gtk
