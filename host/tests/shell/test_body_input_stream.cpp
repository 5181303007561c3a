// The web view reads a bridge response body through a GInputStream of ours. These run it the way
// WebKit does (asynchronous reads with a cancellable) on a GLib main context, without a window.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/body_stream.h"
#include "platform/glib_owners.h"
#include "shell/gtk/body_input_stream.h"
#include "shell/gtk/post_to_main.h"

namespace vantrell::gtk {
namespace {

struct ReadOutcome {
  bool done = false;
  gssize count = 0;
  std::optional<std::string> error;
};

void start_read(GInputStream* stream, void* buffer, gsize size, GCancellable* cancellable,
                ReadOutcome& outcome) {
  g_input_stream_read_async(
      stream, buffer, size, G_PRIORITY_DEFAULT, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<ReadOutcome*>(data);
        GError* raw = nullptr;
        out->count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
        GErrorPtr error(raw);
        if (error) out->error = error->message;
        out->done = true;
      },
      &outcome);
}

// Runs the main context until `done` holds; bounded so a broken build fails instead of hanging.
bool iterate_until(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
  return done();
}

bool has_cancelled_handler(GCancellable* cancellable) {
  const guint signal = g_signal_lookup("cancelled", G_TYPE_CANCELLABLE);
  return g_signal_has_handler_pending(cancellable, signal, 0, FALSE);
}

class BodyInputStream : public ::testing::Test {
 protected:
  std::shared_ptr<BodyStream> body = std::make_shared<BodyStream>(post_to_main, [] {});
  std::vector<std::optional<std::string>> finished;
  GObjectPtr<GInputStream> stream{
      body_input_stream_new(body, [this](std::optional<vantrell::Error> error) {
        finished.push_back(error ? std::optional(error->message) : std::nullopt);
      })};
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  // Reads the stream as WebKit does, in small reads until it reports its end; nullopt when a
  // read failed or never came back.
  std::optional<std::string> read_to_end() {
    std::string received;
    for (;;) {
      char buffer[4];
      ReadOutcome read;
      start_read(stream.get(), buffer, sizeof buffer, cancellable.get(), read);
      if (!iterate_until([&] { return read.done; }) || read.error) return std::nullopt;
      if (read.count == 0) return received;
      received.append(buffer, static_cast<std::size_t>(read.count));
    }
  }
};

// WebKit hands every read a cancellable that lives on after the body. A cancel that comes once
// the stream is gone must find nothing of ours connected to it.
TEST_F(BodyInputStream, ACancelAfterTheBodyEndedReachesNothing) {
  const std::string text = "whole body";
  body->push({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  body->finish(std::nullopt);

  EXPECT_EQ(read_to_end(), text);
  ASSERT_EQ(finished, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(has_cancelled_handler(cancellable.get())) << "every read let go of the cancellable";

  stream.reset();  // the stream and its state are gone
  g_cancellable_cancel(cancellable.get());
  EXPECT_EQ(finished.size(), 1u) << "the late cancel touched nothing";
}

TEST_F(BodyInputStream, ACancelDuringAWaitingReadStopsTheBodyOnce) {
  char buffer[8];
  ReadOutcome read;
  start_read(stream.get(), buffer, sizeof buffer, cancellable.get(), read);
  iterate_until([] { return false; });  // nothing to read yet
  ASSERT_FALSE(read.done);
  ASSERT_TRUE(has_cancelled_handler(cancellable.get()));

  g_cancellable_cancel(cancellable.get());
  ASSERT_EQ(finished, (std::vector<std::optional<std::string>>{"request cancelled"}));

  // The channel then cancels the request; its body ends with the failure and answers the read.
  body->finish(fail(FailureKind::kCancelled));
  ASSERT_TRUE(iterate_until([&] { return read.done; }));
  EXPECT_TRUE(read.error) << "the read fails (GTask reports its own cancellation)";
  EXPECT_EQ(finished.size(), 1u) << "reported once";
  EXPECT_FALSE(has_cancelled_handler(cancellable.get()));
}

// WebKit reads a stream until it reports its end; a window's end is that end, and the body stays
// for the next window's stream.
TEST_F(BodyInputStream, AWindowReadsToItsEndAndLeavesTheRestOfTheBody) {
  const std::string text = "first window|the rest";
  body->push({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  body->finish(std::nullopt);
  body->open_window(13);

  EXPECT_EQ(read_to_end(), "first window|");
  EXPECT_EQ(finished, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(body->reader_at_end());
  stream.reset();
  EXPECT_EQ(finished.size(), 1u) << "dropping a stream read to its end stops nothing";
}

TEST_F(BodyInputStream, AReaderThatLetsGoEarlyStopsTheBody) {
  const std::string text = "more than the reader wants";
  body->push({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  char buffer[4];
  ReadOutcome read;
  start_read(stream.get(), buffer, sizeof buffer, cancellable.get(), read);
  ASSERT_TRUE(iterate_until([&] { return read.done; }));
  stream.reset();
  EXPECT_EQ(finished, (std::vector<std::optional<std::string>>{"request cancelled"}));
}

}  // namespace
}  // namespace vantrell::gtk
