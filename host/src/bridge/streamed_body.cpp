#include "bridge/streamed_body.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/chosen_file.h"

namespace vantrell::bridge {
namespace {

// What the disk thread reads at a time, and how far it reads ahead of curl: enough that curl
// seldom waits for a local disk, little enough to hold for every upload under way.
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::uint64_t kAhead = 1024 * 1024;

std::uint64_t size_of(const BodyPart& part) {
  if (const auto* bytes = std::get_if<BytesPart>(&part)) return bytes->bytes.size();
  return std::get<platform::ChosenFile>(part).size;
}

// Where in the body the next byte comes from.
struct Position {
  std::size_t part = 0;
  std::uint64_t offset = 0;  // within the part
};

}  // namespace

// What the network thread and the disk thread share. The parts' files belong to whoever may touch
// them: the disk thread while `busy`, otherwise whoever holds the lock.
struct StreamedBody::Feed {
  struct Part {
    BodyPart source;
    std::uint64_t size = 0;
    std::optional<platform::OpenChosenFile> file;  // a file part's, once opened
  };

  // Disk thread: opens every file and checks it, then reads ahead.
  void open_files();
  // Disk thread: reads ahead until enough waits for curl, the end is reached, or the body is
  // closed or fails.
  void fill();
  // Disk thread, unlocked: see the definition.
  std::optional<Position> read_piece(Position at, std::vector<char>& piece);

  void close_files() {
    for (Part& part : parts) part.file.reset();
  }
  // Lets the network thread know, if it is waiting, that there is something to read now.
  void wake_waiting_reader() {
    if (!waiting) return;
    waiting = false;
    if (wake) wake();
  }

  std::vector<Part> parts;

  mutable std::mutex mutex;
  Wake wake;
  std::optional<Status> opened;
  std::optional<Error> failure;
  std::deque<std::vector<char>> ready;  // read, in order, not yet given to curl
  std::size_t taken = 0;                // of ready.front()
  std::uint64_t buffered = 0;           // in `ready`
  Position next;                        // where reading goes on
  bool at_end = false;                  // every byte up to the end is in `ready`
  std::uint64_t generation = 0;         // a seek starts a new one; older reads are dropped
  bool waiting = false;                 // read() found nothing: wake when there is something
  bool scheduled = false;               // the disk thread has reading to do for this body
  bool busy = false;                    // the disk thread is opening or reading, unlocked
  bool closed = false;
};

void StreamedBody::Feed::open_files() {
  std::vector<std::optional<platform::OpenChosenFile>> files(parts.size());
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    busy = true;
  }
  Status outcome = Unit{};
  for (std::size_t i = 0; i < parts.size() && outcome.ok(); ++i) {
    const auto* file = std::get_if<platform::ChosenFile>(&parts[i].source);
    if (file == nullptr) continue;
    auto opened_file = platform::OpenChosenFile::open(*file);
    if (opened_file) {
      files[i] = std::move(opened_file).value();
    } else {
      outcome = opened_file.error();
    }
  }
  {
    std::lock_guard lock(mutex);
    busy = false;
    if (closed) return;  // the files opened here close as they go
    if (outcome) {
      for (std::size_t i = 0; i < files.size(); ++i) parts[i].file = std::move(files[i]);
    }
    scheduled = outcome.ok();
    opened = std::move(outcome);
    if (wake) wake();
    if (!scheduled) return;
  }
  fill();
}

void StreamedBody::Feed::fill() {
  std::unique_lock lock(mutex);
  while (!closed && !failure && !at_end && buffered < kAhead) {
    const std::uint64_t from_generation = generation;
    const Position from = next;
    busy = true;
    lock.unlock();
    std::vector<char> piece;
    piece.reserve(kPiece);
    const auto to = read_piece(from, piece);
    lock.lock();
    busy = false;
    if (closed) {
      close_files();
      break;
    }
    if (from_generation != generation) continue;  // curl went back: read from where it went
    if (to) {
      if (!piece.empty()) {
        buffered += piece.size();
        ready.push_back(std::move(piece));
      }
      next = *to;
      at_end = to->part == parts.size();
    } else {
      failure = fail(FailureKind::kFileChanged);
      close_files();
    }
    wake_waiting_reader();
  }
  scheduled = false;
}

// Reads from `at` into `piece`, up to kPiece bytes, and settles every part that ends there (empty
// ones included): a file's end is checked before its last bytes are handed on, so that curl,
// having all the bytes it was promised, never completes a body whose file changed. The new
// position, or nothing when a file is not as chosen.
std::optional<Position> StreamedBody::Feed::read_piece(Position at, std::vector<char>& piece) {
  while (at.part < parts.size()) {
    Part& part = parts[at.part];
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPiece - piece.size(), part.size - at.offset));
    if (want > 0) {
      const std::size_t start = piece.size();
      piece.resize(start + want);
      const std::span<char> into(piece.data() + start, want);
      if (const auto* bytes = std::get_if<BytesPart>(&part.source)) {
        std::memcpy(into.data(), bytes->bytes.data() + at.offset, want);
      } else {
        if (!part.file->read_exact(at.offset, into)) return std::nullopt;
      }
      at.offset += want;
    }
    if (at.offset < part.size) break;  // the piece is full
    if (part.file && !part.file->ends_as_chosen()) return std::nullopt;
    ++at.part;
    at.offset = 0;
  }
  return at;
}

StreamedBody::StreamedBody(std::vector<BodyPart> parts, SerialWorker& disk)
    : feed_(std::make_shared<Feed>()), disk_(disk) {
  feed_->parts.reserve(parts.size());
  for (BodyPart& part : parts) {
    const std::uint64_t size = size_of(part);
    size_ += size;
    feed_->parts.push_back(Feed::Part{std::move(part), size, std::nullopt});
  }
}

StreamedBody::~StreamedBody() { close(); }

void StreamedBody::open(Wake wake) {
  {
    std::lock_guard lock(feed_->mutex);
    feed_->wake = std::move(wake);
    feed_->scheduled = true;
  }
  disk_.post([feed = feed_] { feed->open_files(); });
}

std::optional<Status> StreamedBody::opened() const {
  std::lock_guard lock(feed_->mutex);
  return feed_->opened;
}

Result<std::optional<std::size_t>> StreamedBody::read(std::span<char> into) {
  std::lock_guard lock(feed_->mutex);
  Feed& feed = *feed_;
  if (feed.failure) return *feed.failure;
  std::size_t filled = 0;
  while (filled < into.size() && !feed.ready.empty()) {
    const std::vector<char>& front = feed.ready.front();
    const std::size_t count = std::min(into.size() - filled, front.size() - feed.taken);
    std::memcpy(into.data() + filled, front.data() + feed.taken, count);
    filled += count;
    feed.taken += count;
    if (feed.taken == front.size()) {
      feed.ready.pop_front();
      feed.taken = 0;
    }
  }
  feed.buffered -= filled;
  const bool nothing_yet = filled == 0 && !feed.at_end;
  if (nothing_yet) feed.waiting = true;
  keep_reading();
  if (nothing_yet) return std::optional<std::size_t>();
  return std::optional<std::size_t>(filled);
}

bool StreamedBody::seek(std::uint64_t offset) {
  std::lock_guard lock(feed_->mutex);
  Feed& feed = *feed_;
  if (feed.failure || feed.closed || offset > size_) return false;
  feed.ready.clear();
  feed.taken = 0;
  feed.buffered = 0;
  ++feed.generation;
  // The first part that holds the offset, its end included, so that an empty file there is
  // checked again.
  Position at{feed.parts.size(), 0};
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < feed.parts.size(); ++i) {
    if (offset <= start + feed.parts[i].size) {
      at = {i, offset - start};
      break;
    }
    start += feed.parts[i].size;
  }
  feed.next = at;
  feed.at_end = at.part == feed.parts.size();
  keep_reading();
  return true;
}

void StreamedBody::close() {
  std::lock_guard lock(feed_->mutex);
  Feed& feed = *feed_;
  if (feed.closed) return;
  feed.closed = true;
  feed.wake = nullptr;
  feed.ready.clear();
  feed.buffered = 0;
  // In the middle of a read the disk thread closes them itself, as soon as the read returns.
  if (!feed.busy) feed.close_files();
}

std::optional<Error> StreamedBody::failure() const {
  std::lock_guard lock(feed_->mutex);
  return feed_->failure;
}

// The lock is held. Asks the disk thread for more once curl has taken half of what was read ahead.
void StreamedBody::keep_reading() {
  Feed& feed = *feed_;
  const bool open = feed.opened && feed.opened->ok();
  if (!open || feed.scheduled || feed.closed || feed.failure || feed.at_end ||
      feed.buffered > kAhead / 2) {
    return;
  }
  feed.scheduled = true;
  disk_.post([feed = feed_] { feed->fill(); });
}

}  // namespace vantrell::bridge
