#include "shell/gtk/body_input_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace vantrell::gtk {
namespace {

struct State {
  std::shared_ptr<BodyStream> body;
  std::function<void(std::optional<vantrell::Error>)> on_finished;
  bool finished = false;

  void finish(std::optional<vantrell::Error> error) {
    if (finished) return;
    finished = true;
    if (on_finished) on_finished(std::move(error));
  }
};

}  // namespace
}  // namespace vantrell::gtk

G_BEGIN_DECLS
#define VANTRELL_TYPE_BODY_INPUT_STREAM (vantrell_body_input_stream_get_type())
G_DECLARE_FINAL_TYPE(VantrellBodyInputStream, vantrell_body_input_stream, VANTRELL,
                     BODY_INPUT_STREAM, GInputStream)
G_END_DECLS

struct _VantrellBodyInputStream {
  GInputStream parent_instance;
  vantrell::gtk::State* state;
};

G_DEFINE_TYPE(VantrellBodyInputStream, vantrell_body_input_stream, G_TYPE_INPUT_STREAM)

namespace {

using vantrell::BodyStream;

// A cancellable handler must not outlive what it touches, and a cancellable can be cancelled
// long after the read it was given for: the handler holds a reference to the stream (so to its
// state) and is disconnected as soon as the read is answered.
struct PendingRead {
  GTask* task;
  GCancellable* cancellable;
  gulong handler = 0;

  // Called once, when the read is answered; never from within the cancelled handler, since the
  // answer always comes from the body stream, after the handler has returned.
  void disconnect() {
    if (handler != 0) g_cancellable_disconnect(cancellable, std::exchange(handler, 0));
  }
};

void on_cancelled(GCancellable*, gpointer stream) {
  VANTRELL_BODY_INPUT_STREAM(stream)->state->finish(
      vantrell::fail(vantrell::FailureKind::kCancelled));
}

void read_async(GInputStream* stream, void* buffer, gsize count, int /*priority*/,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = VANTRELL_BODY_INPUT_STREAM(stream);
  auto read = std::make_shared<PendingRead>(PendingRead{
      .task = g_task_new(stream, cancellable, callback, user_data), .cancellable = cancellable});
  // A reader that gives up on a pending read stops the request; the body then ends with that
  // failure and answers the read.
  if (cancellable != nullptr) {
    read->handler = g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled),
                                          g_object_ref(stream), g_object_unref);
  }
  // The task keeps the stream, and so the state, alive until the read is answered.
  self->state->body->read(count,
                          [read, buffer, count, state = self->state](BodyStream::Piece piece) {
                            read->disconnect();
                            GTask* task = read->task;
                            if (!piece.end) {
                              const gsize n = std::min<gsize>(count, piece.bytes.size());
                              std::memcpy(buffer, piece.bytes.data(), n);
                              g_task_return_int(task, static_cast<gssize>(n));
                            } else if (piece.error) {
                              state->finish(piece.error);
                              g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                                      piece.error->message.c_str());
                            } else {
                              state->finish(std::nullopt);
                              g_task_return_int(task, 0);
                            }
                            g_object_unref(task);
                          });
}

gssize read_finish(GInputStream* /*stream*/, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Blocking reads would wait for the window's thread, which delivers the data: refuse them.
gssize read_fn(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                      "the response body can only be read asynchronously");
  return -1;
}

gboolean close_fn(GInputStream* stream, GCancellable*, GError**) {
  VANTRELL_BODY_INPUT_STREAM(stream)->state->finish(
      vantrell::fail(vantrell::FailureKind::kCancelled));
  return TRUE;
}

void finalize(GObject* object) {
  auto* self = VANTRELL_BODY_INPUT_STREAM(object);
  self->state->finish(vantrell::fail(vantrell::FailureKind::kCancelled));
  delete self->state;
  G_OBJECT_CLASS(vantrell_body_input_stream_parent_class)->finalize(object);
}

}  // namespace

static void vantrell_body_input_stream_class_init(VantrellBodyInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = read_fn;
  stream_class->read_async = read_async;
  stream_class->read_finish = read_finish;
  stream_class->close_fn = close_fn;
}

static void vantrell_body_input_stream_init(VantrellBodyInputStream* self) {
  self->state = nullptr;
}

namespace vantrell::gtk {

GInputStream* body_input_stream_new(
    std::shared_ptr<BodyStream> body,
    std::function<void(std::optional<vantrell::Error>)> on_finished) {
  auto* self = VANTRELL_BODY_INPUT_STREAM(g_object_new(VANTRELL_TYPE_BODY_INPUT_STREAM, nullptr));
  self->state = new State{std::move(body), std::move(on_finished)};
  return G_INPUT_STREAM(self);
}

}  // namespace vantrell::gtk
