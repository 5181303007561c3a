/*
 * Checks a body stream between a producer, which pushes bytes and then finishes with or without an
 * error, and a reader, which asks for pieces up to a given size. A read that finds something to
 * deliver is expected to be answered inside the call, which the reading loops depend on; one that
 * has to wait is answered once the ManualLoop is drained. The later tests cover the pause and
 * resume of the producer, and windows that hand the body out in limited stretches.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel/body_stream.h"
#include "manual_loop.h"

namespace vantrell {
namespace {

using test_support::ManualLoop;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(BodyStream, DeliversPiecesInOrderAndSplitsLargeOnes) {
  ManualLoop loop;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [] {});
  stream->push(bytes(10, 1));
  stream->push(bytes(3, 2));
  stream->finish(std::nullopt);

  std::vector<std::uint8_t> all;
  bool ended = false;
  // Everything was pushed beforehand, so each read has to be answered at once; the loop is never
  // drained here.
  while (!ended) {
    stream->read(4, [&](BodyStream::Piece piece) {
      EXPECT_LE(piece.bytes.size(), 4u);
      all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
      ended = piece.end;
      EXPECT_FALSE(piece.error);
    });
  }
  std::vector<std::uint8_t> expected = bytes(10, 1);
  expected.insert(expected.end(), 3, 2);
  EXPECT_EQ(all, expected);
}

TEST(BodyStream, AWaitingReadIsAnsweredWhenDataArrivesOrTheBodyFails) {
  ManualLoop loop;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [] {});
  std::vector<BodyStream::Piece> got;
  stream->read(100, [&](BodyStream::Piece p) { got.push_back(std::move(p)); });
  EXPECT_TRUE(got.empty());
  stream->push(bytes(5, 7));
  loop.drain();
  ASSERT_EQ(got.size(), 1u);
  // A waiting read takes what has arrived, 5 bytes of the 100 asked for, and does not hold out for
  // more.
  EXPECT_EQ(got[0].bytes.size(), 5u);

  stream->read(100, [&](BodyStream::Piece p) { got.push_back(std::move(p)); });
  stream->finish(fail("connection reset", FailureKind::kNoAnswer));
  loop.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].end);
  ASSERT_TRUE(got[1].error);
  EXPECT_EQ(got[1].error->message, "connection reset");
  EXPECT_EQ(got[1].error->kind, FailureKind::kNoAnswer);
}

TEST(BodyStream, PausesAboveTheHighWaterMarkAndResumesBelowTheLowOne) {
  ManualLoop loop;
  int resumes = 0;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [&] { ++resumes; });
  const std::size_t piece = 1 << 20;
  std::size_t pushed = 0;
  while (stream->push(bytes(piece, 0))) pushed += piece;
  // The push that returned false still kept its bytes: false asks the producer to pause and does
  // not reject the piece.
  pushed += piece;
  EXPECT_GE(pushed, BodyStream::kHighWater);

  std::size_t read = 0;
  // Goes on only while one more piece would leave at least kLowWater queued. With 8 MiB pushed and
  // a mark of 2 MiB, say, six reads leave exactly 2 MiB without a resume, and the read after the
  // loop leaves 1 MiB and triggers it.
  while (read + BodyStream::kLowWater <= pushed - piece) {
    stream->read(piece, [&](BodyStream::Piece p) { read += p.bytes.size(); });
    EXPECT_EQ(resumes, 0) << "resumed while still above the low-water mark";
  }
  stream->read(piece, [&](BodyStream::Piece p) { read += p.bytes.size(); });
  EXPECT_EQ(resumes, 1);
}

// Reads one window as a web view would: until a piece says it is over.
std::vector<std::uint8_t> read_window(BodyStream& stream, std::optional<Error>& error) {
  std::vector<std::uint8_t> got;
  // The callback refers to locals of this function, so it must have run before read returns.
  for (bool over = false; !over;) {
    stream.read(3, [&](BodyStream::Piece piece) {
      got.insert(got.end(), piece.bytes.begin(), piece.bytes.end());
      over = piece.end;
      // Overwritten by each piece, so the caller is left with the error of the last one.
      error = piece.error;
    });
  }
  return got;
}

TEST(BodyStream, AWindowEndsAfterItsBytesAndTheNextPicksUpWhereItStopped) {
  ManualLoop loop;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [] {});
  std::vector<std::uint8_t> body;
  for (std::uint8_t i = 0; i < 10; ++i) body.push_back(i);
  stream->push(body);
  stream->finish(std::nullopt);

  std::vector<std::vector<std::uint8_t>> windows;
  std::optional<Error> error;
  // A window shorter than its limit shows that the body is over: 10 bytes give 4, 4 and 2.
  do {
    stream->open_window(4);
    windows.push_back(read_window(*stream, error));
  } while (windows.back().size() == 4);
  EXPECT_EQ(windows, (std::vector<std::vector<std::uint8_t>>{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}}));
  EXPECT_TRUE(stream->reader_at_end());
  EXPECT_FALSE(error);
}

// Whether the body is over is only known once the reader asks past a full window.
TEST(BodyStream, ABodyEndingOnAWindowEdgeGivesOneMoreEmptyWindow) {
  ManualLoop loop;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [] {});
  stream->push(bytes(8, 5));
  stream->finish(std::nullopt);
  std::optional<Error> error;
  // Two windows of 4 use up all 8 bytes, yet the stream does not count the reader as at the end.
  for (int full = 0; full < 2; ++full) {
    stream->open_window(4);
    EXPECT_EQ(read_window(*stream, error), bytes(4, 5));
    EXPECT_FALSE(stream->reader_at_end()) << "window " << full;
  }
  stream->open_window(4);
  EXPECT_TRUE(read_window(*stream, error).empty());
  EXPECT_TRUE(stream->reader_at_end());
  EXPECT_FALSE(error);
}

// The head that answers a request comes ahead of the body's first window and is not counted in
// it; it comes whole even when the body has already failed behind it.
TEST(BodyStream, ALeadComesFirstInReadSizedPiecesOutsideTheWindow) {
  ManualLoop loop;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [] {});
  stream->push(bytes(10, 9));
  stream->finish(fail("connection reset", FailureKind::kNoAnswer));
  // The limit of 3 covers body bytes alone; the 6 bytes of lead come on top of it.
  stream->open_window(3, bytes(6, 1));

  std::vector<std::vector<std::uint8_t>> pieces;
  for (bool ended = false; !ended;) {
    stream->read(4, [&](BodyStream::Piece piece) {
      pieces.push_back(piece.bytes);
      ended = piece.end;
      EXPECT_FALSE(piece.error) << "the window ends before the failure";
    });
  }
  // The lead is split 4 and 2, and its short second piece is not topped up with body bytes. Then
  // come the 3 bytes of the window and an empty piece that ends it.
  EXPECT_EQ(pieces,
            (std::vector<std::vector<std::uint8_t>>{bytes(4, 1), bytes(2, 1), bytes(3, 9), {}}));

  std::optional<Error> error;
  stream->open_window(100);
  // Of the 10 body bytes 3 are gone, so 7 remain, and only after them does the failure reach the
  // reader.
  EXPECT_EQ(read_window(*stream, error), bytes(7, 9)) << "the next window has no lead";
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "connection reset");
}

}  // namespace
}  // namespace vantrell
