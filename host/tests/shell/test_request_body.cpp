// The body of a request from the page, read whole from WebKit's body streams: byte for byte, into
// one buffer of the body's size. Memory streams stand in for WebKit's.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_peak.h"
#include "platform/glib_owners.h"
#include "shell/gtk/scheme_handler.h"

namespace vantrell::gtk {
namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The first term repeats every 256 bytes; the second shifts it by one every 251, so blocks that
  // are lost, repeated or swapped show up. Byte 0 is 0, while byte 65536 is 5 (458752 + 261, low
  // eight bits).
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

GObjectPtr<GInputStream> stream_over(const std::string& bytes) {
  // g_bytes_new copies the data and the stream takes its own reference, so neither the string nor
  // this handle has to outlive the call.
  GBytesPtr copy(g_bytes_new(bytes.data(), bytes.size()));
  return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(copy.get()));
}

// WebKit's way: every call gives a fresh stream over the same bytes.
BodyOpener body_of(const std::string& bytes) {
  // Captures the bytes by value, so the opener stays valid after the caller's string is gone.
  return [bytes] { return stream_over(bytes); };
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(RequestBody, ReadsTheWholeBodyByteForByte) {
  // Sizes on both sides of 64 KiB, and one that is no multiple of it, catch mistakes at the edge
  // of a block.
  const std::size_t sizes[] = {0, 1, 64 * 1024 - 1, 64 * 1024, kMiB, 3 * kMiB + 5};
  for (const std::size_t size : sizes) {
    const std::string sent = pattern(size);
    auto read = read_request_body(body_of(sent));
    ASSERT_TRUE(read) << size << ": " << read.error().message;
    EXPECT_EQ(read->size(), size);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of data.
    EXPECT_TRUE(text_of(*read) == sent) << size;
  }
  // No stream on the first call means an empty body; the last row of the refusal test shows that
  // none on the second call is an error.
  auto none = read_request_body([] { return GObjectPtr<GInputStream>(); });
  ASSERT_TRUE(none) << "a request without a body";
  EXPECT_TRUE(none->empty());
}

// A 128 MiB body cost the host four times its size when its buffer grew as it filled.
TEST(RequestBody, HoldsOneCopyOfALargeBodyAtItsPeak) {
  const std::string sent = pattern(48 * kMiB + 123);
  const BodyOpener opener = body_of(sent);
  Result<std::vector<std::uint8_t>> read = std::vector<std::uint8_t>();
  std::size_t peak = 0;
  {
    // Starts after the sent text and the opener's copy exist, so both belong to the baseline and
    // are not measured.
    test_support::AllocationPeak measured;
    read = read_request_body(opener);
    // Must be taken before text_of below, which allocates another copy of the whole body.
    peak = measured.bytes();
  }
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(text_of(*read) == sent);
  // Without this lower bound, a counter that saw nothing would pass the upper one.
  EXPECT_GE(peak, sent.size()) << "the body's own buffer is counted";
  // For 50331771 bytes sent, the peak may reach 50397307; a second copy of the body, even a
  // partial one above 64 KiB, breaks the limit.
  EXPECT_LE(peak, sent.size() + 64 * 1024) << "held beyond the body itself: " << peak - sent.size();
}

TEST(RequestBody, ABodyThatCannotBeReadAlikeTwiceOrAtAllIsRefused) {
  const std::string sent = pattern(200 * 1024);
  const auto unreadable = [] {
    // A folder's descriptor: every read fails.
    return GObjectPtr<GInputStream>(
        g_unix_input_stream_new(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), TRUE));
  };
  struct Row {
    std::function<BodyOpener()> opener;
    const char* why;
  };
  const std::vector<Row> rows = {
      {[&] { return BodyOpener(unreadable); }, "the stream fails"},
      {[&] {
         // The counter is shared so that copies of the opener count together. The first call gives
         // a good stream, so the failure can only come from the second.
         return BodyOpener([&, calls = std::make_shared<int>(0)]() {
           return ++*calls == 1 ? stream_over(sent) : unreadable();
         });
       },
       "the second reading fails"},
      {[&] {
         return BodyOpener([&, calls = std::make_shared<int>(0)]() {
           return ++*calls == 1 ? stream_over(sent) : stream_over(sent.substr(0, 1000));
         });
       },
       "the second reading is shorter"},
      {[&] {
         return BodyOpener([&, calls = std::make_shared<int>(0)]() {
           // Four bytes too many: the second reading has to be checked for its end, not just for
           // filling the expected size.
           return ++*calls == 1 ? stream_over(sent) : stream_over(sent + "more");
         });
       },
       "the second reading is longer"},
      {[&] {
         return BodyOpener([&, calls = std::make_shared<int>(0)]() {
           return ++*calls == 1 ? stream_over(sent) : GObjectPtr<GInputStream>();
         });
       },
       "there is no second reading"},
  };
  for (const Row& row : rows) {
    // Makes a fresh opener for the row, with its count at zero.
    auto read = read_request_body(row.opener());
    ASSERT_FALSE(read) << row.why;
    EXPECT_EQ(read.error().message, "the request's body could not be read") << row.why;
  }
}

}  // namespace
}  // namespace vantrell::gtk
