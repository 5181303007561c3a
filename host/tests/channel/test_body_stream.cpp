#include <gtest/gtest.h>

#include <deque>
#include <functional>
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
  EXPECT_EQ(got[0].bytes.size(), 5u);

  stream->read(100, [&](BodyStream::Piece p) { got.push_back(std::move(p)); });
  stream->finish("connection reset");
  loop.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].end);
  EXPECT_EQ(got[1].error, "connection reset");
}

TEST(BodyStream, PausesAboveTheHighWaterMarkAndResumesBelowTheLowOne) {
  ManualLoop loop;
  int resumes = 0;
  auto stream = std::make_shared<BodyStream>(loop.poster(), [&] { ++resumes; });
  const std::size_t piece = 1 << 20;
  std::size_t pushed = 0;
  while (stream->push(bytes(piece, 0))) pushed += piece;
  pushed += piece;
  EXPECT_GE(pushed, BodyStream::kHighWater);

  std::size_t read = 0;
  while (read + BodyStream::kLowWater <= pushed - piece) {
    stream->read(piece, [&](BodyStream::Piece p) { read += p.bytes.size(); });
    EXPECT_EQ(resumes, 0) << "resumed while still above the low-water mark";
  }
  stream->read(piece, [&](BodyStream::Piece p) { read += p.bytes.size(); });
  EXPECT_EQ(resumes, 1);
}

}  // namespace
}  // namespace vantrell
