#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "bridge/http_bridge.h"
#include "lib/result.h"

namespace vantrell::bridge {

// A body of parts that curl pulls piece by piece while it sends: bytes from memory, files from
// disk, so a file is never held whole in memory. A file must give exactly the bytes it was chosen
// with: its size and time are checked when it is opened, its byte count while it is read, and its
// size and time again once its last byte has been read, before that byte is handed on. So a
// request whose file changed can only end unfinished, never complete with other bytes.
// Built on any thread; used on the network thread only, from open() to close().
class StreamedBody {
 public:
  explicit StreamedBody(std::vector<BodyPart> parts);

  StreamedBody(const StreamedBody&) = delete;
  StreamedBody& operator=(const StreamedBody&) = delete;

  // The exact length, known before any file is opened.
  std::uint64_t size() const { return size_; }
  // Opens every file and checks that each still has its chosen size and time.
  Status open();
  // Fills `into` with the next bytes: 0 at the end. A file that changed fails it, for good.
  Result<std::size_t> read(std::span<char> into);
  // Goes back to `offset`, for curl to send the body again (after a 307 or 308, or on a new
  // connection when a kept-alive one had closed). False when a file cannot be repositioned.
  bool seek(std::uint64_t offset);
  void close();

  bool failed() const { return failed_; }

 private:
  struct Part {
    BodyPart source;
    std::uint64_t size = 0;
    std::filebuf file;  // open for a file part between open() and close()
  };

  bool ends_as_chosen(Part& part);
  Error give_up();

  std::vector<Part> parts_;
  std::uint64_t size_ = 0;
  std::size_t current_ = 0;   // the part being read
  std::uint64_t offset_ = 0;  // within the current part
  bool failed_ = false;
};

}  // namespace vantrell::bridge
