#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/http_bridge.h"
#include "lib/result.h"
#include "lib/serial_worker.h"

namespace vantrell::bridge {

// A body of parts that curl pulls piece by piece while it sends: bytes from memory, files from
// disk, so a file is never held whole in memory. A file must give exactly the bytes it was chosen
// with: it is opened only while its path still leads to the chosen file with its size and time,
// its byte count is checked while it is read, and its size and time again once its last byte has
// been read, before that byte is handed on. So a request whose file changed can only end
// unfinished, never complete with other bytes.
//
// The disk is touched only on the bridge's disk thread (lib/threads.h), which opens the files and
// reads ahead of curl: a FIFO, a slow network share or a stuck disk never holds the network
// thread, so requests that send no file go on. When curl asks for bytes that are not read yet,
// read() says so, and the disk thread calls `wake` once they are.
//
// Made on any thread; used on the network thread only, from open() to close().
class StreamedBody {
 public:
  using Wake = std::function<void()>;

  StreamedBody(std::vector<BodyPart> parts, SerialWorker& disk);
  ~StreamedBody();
  StreamedBody(const StreamedBody&) = delete;
  StreamedBody& operator=(const StreamedBody&) = delete;

  // The exact length, known before any file is opened.
  std::uint64_t size() const { return size_; }
  // Starts opening the files on the disk thread and checking that each is still the file chosen.
  // `wake` runs there once they are open (or one failed), and whenever read() found nothing and
  // there is something now: bytes, the end or a failure. It never runs after close().
  void open(Wake wake);
  // Nothing while the files are being opened; then whether they were.
  std::optional<Status> opened() const;
  // Fills `into` with the next bytes: 0 at the end, nothing when none are read yet (`wake` tells
  // when they are). A file that changed fails it, for good.
  Result<std::optional<std::size_t>> read(std::span<char> into);
  // Goes back to `offset`, for curl to send the body again after an answer that asks for it (a
  // 307 or 308); the bytes are read again from the disk. False once the body has failed.
  bool seek(std::uint64_t offset);
  // Stops reading and closes the files: at once, or, while the disk thread is in the middle of a
  // read, as soon as that read returns.
  void close();

  // Why the body failed for good, if it did.
  std::optional<Error> failure() const;

 private:
  struct Feed;

  void keep_reading();

  std::shared_ptr<Feed> feed_;  // shared with the disk thread's tasks
  SerialWorker& disk_;
  std::uint64_t size_ = 0;
};

}  // namespace vantrell::bridge
