#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace vantrell {

// Runs a task on the window's thread.
using Poster = std::function<void(std::function<void()>)>;

// Called once when the page stops reading a streamed body: nullopt when it read to the end (of
// the body, or of the window it asked for), otherwise why it stopped (FailureKind::kCancelled
// when the reader went away).
using BodyFinished = std::function<void(std::optional<Error>)>;

// A response body on its way from the network thread to the page. The network side pushes
// pieces; the window's thread reads them at the page's pace. When too much is waiting, push()
// asks the transfer to pause and the stream resumes it once the reader has caught up, so a page
// that reads slowly never makes the host hold a whole large body twice.
//
// The reader may take the body in windows: after a window's bytes, reads end as if the body did.
// The web view drains whatever stream it is given as fast as it can, into buffers of its own, so
// only a window's end holds it back until the page asks for more.
class BodyStream : public std::enable_shared_from_this<BodyStream> {
 public:
  struct Piece {
    std::vector<std::uint8_t> bytes;  // empty with end set: the body is over
    bool end = false;
    std::optional<Error> error;  // with end: the body failed
  };
  using ReadDone = std::function<void(Piece)>;

  static constexpr std::size_t kHighWater = 4 << 20;
  static constexpr std::size_t kLowWater = 1 << 20;
  // The largest window a reader may open. A window is what the web view may take into the host's
  // memory ahead of the page, so it stays at what the stream itself holds before it pauses.
  static constexpr std::size_t kMaxWindow = kHighWater;

  BodyStream(Poster post, std::function<void()> resume)
      : post_(std::move(post)), resume_(std::move(resume)) {}

  // Network thread. Returns false when the transfer should pause.
  bool push(std::span<const std::uint8_t> bytes);
  void finish(std::optional<Error> error);

  // Window's thread: one read at a time, answered as soon as there is anything to answer.
  void read(std::size_t max, ReadDone done);

  // Window's thread. The next reads give at most `max` bytes in all (the caller keeps it within
  // kMaxWindow), then end. A window that fills up ends there even when the body ends with it, so a
  // reader that counts bytes asks once more and gets an empty window. Until a window is opened,
  // reads go on to the body's end. `lead` comes first, outside the window's count: the response
  // head that goes with a body's first window.
  void open_window(std::size_t max, std::vector<std::uint8_t> lead = {});
  // Window's thread: the reader has been given the body's end or its failure.
  bool reader_at_end();

 private:
  std::optional<Piece> take_locked(std::size_t max, bool& resume);
  void deliver();

  Poster post_;
  std::function<void()> resume_;
  std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t front_offset_ = 0;
  std::size_t buffered_ = 0;
  bool ended_ = false;
  bool paused_ = false;
  std::optional<Error> error_;
  std::optional<std::size_t> window_left_;
  std::vector<std::uint8_t> lead_;
  std::size_t lead_offset_ = 0;
  bool end_given_ = false;
  ReadDone waiting_;
  std::size_t waiting_max_ = 0;
};

}  // namespace vantrell
