/*
 * Hands body bytes from the thread that pushes them to a reader that takes them piece by piece.
 * push() queues chunks and finish() marks the end; read() takes a piece at once or parks its
 * callback, which a later push() or finish() answers by posting deliver(). Both read() and
 * deliver() go through take_locked(), which applies lead, window, chunks and end in that order.
 */
#include "channel/body_stream.h"

#include <algorithm>
#include <utility>

namespace vantrell {

bool BodyStream::push(std::span<const std::uint8_t> bytes) {
  bool wake = false;
  bool keep_going = true;
  {
    std::lock_guard lock(mutex_);
    if (!bytes.empty()) {
      chunks_.emplace_back(bytes.begin(), bytes.end());
      buffered_ += bytes.size();
    }
    keep_going = buffered_ < kHighWater;
    paused_ = !keep_going;
    // Looked at under the lock that read() parks under, so a reader either finds these bytes or is
    // seen here; no wake is lost.
    wake = static_cast<bool>(waiting_);
  }
  if (wake) post_([self = shared_from_this()] { self->deliver(); });
  return keep_going;
}

void BodyStream::finish(std::optional<Error> error) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    wake = static_cast<bool>(waiting_);
  }
  if (wake) post_([self = shared_from_this()] { self->deliver(); });
}

std::optional<BodyStream::Piece> BodyStream::take_locked(std::size_t max, bool& resume) {
  if (lead_offset_ < lead_.size()) {
    const std::size_t n = std::min(max, lead_.size() - lead_offset_);
    const auto first = lead_.begin() + static_cast<std::ptrdiff_t>(lead_offset_);
    lead_offset_ += n;
    return Piece{{first, first + static_cast<std::ptrdiff_t>(n)}, false, std::nullopt};
  }
  if (window_left_) {
    // A full window does not set end_given_, even when the body is over too, so reader_at_end()
    // tells the two ends apart.
    if (*window_left_ == 0) return Piece{{}, true, std::nullopt};
    max = std::min(max, *window_left_);
  }
  if (!chunks_.empty()) {
    auto& front = chunks_.front();
    const std::size_t n = std::min(max, front.size() - front_offset_);
    Piece piece;
    if (front_offset_ == 0 && n == front.size()) {
      piece.bytes = std::move(front);
      chunks_.pop_front();
    } else {
      const auto first = front.begin() + static_cast<std::ptrdiff_t>(front_offset_);
      piece.bytes.assign(first, first + static_cast<std::ptrdiff_t>(n));
      front_offset_ += n;
      if (front_offset_ == front.size()) {
        chunks_.pop_front();
        front_offset_ = 0;
      }
    }
    buffered_ -= n;
    if (window_left_) *window_left_ -= n;
    // Paused at 4 MiB, it resumes only once less than 1 MiB waits, so the transfer does not stop
    // and start at every read.
    if (paused_ && buffered_ < kLowWater && !ended_) {
      paused_ = false;
      resume = true;
    }
    return piece;
  }
  if (ended_) {
    end_given_ = true;
    return Piece{{}, true, error_};
  }
  return std::nullopt;
}

void BodyStream::open_window(std::size_t max, std::vector<std::uint8_t> lead) {
  std::lock_guard lock(mutex_);
  window_left_ = max;
  lead_ = std::move(lead);
  lead_offset_ = 0;
}

bool BodyStream::reader_at_end() {
  std::lock_guard lock(mutex_);
  return end_given_;
}

void BodyStream::read(std::size_t max, ReadDone done) {
  bool resume = false;
  std::optional<Piece> piece;
  {
    std::lock_guard lock(mutex_);
    piece = take_locked(std::max<std::size_t>(max, 1), resume);
    if (!piece) {
      waiting_ = std::move(done);
      waiting_max_ = std::max<std::size_t>(max, 1);
    }
  }
  // Callbacks run with the lock released: done may call read() again, and mutex_ is not recursive.
  if (resume) resume_();
  if (piece) done(std::move(*piece));
}

void BodyStream::deliver() {
  bool resume = false;
  std::optional<Piece> piece;
  ReadDone done;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_) return;
    piece = take_locked(waiting_max_, resume);
    // Cleared before done runs, so that the callback may park the next read.
    if (piece) done = std::exchange(waiting_, nullptr);
  }
  if (resume) resume_();
  if (piece) done(std::move(*piece));
}

}  // namespace vantrell
