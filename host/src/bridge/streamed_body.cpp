#include "bridge/streamed_body.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;

std::uint64_t size_of(const BodyPart& part) {
  if (const auto* bytes = std::get_if<BytesPart>(&part)) return bytes->bytes.size();
  return std::get<FilePart>(part).size;
}

// Whether the file at the path still has the size and time it was chosen with. An editor that
// rewrites a file in place keeps its size but not its time.
bool still_as_chosen(const FilePart& file) {
  std::error_code error;
  const auto size = fs::file_size(file.path, error);
  if (error || size != file.size) return false;
  const auto modified = fs::last_write_time(file.path, error);
  return !error && modified == file.modified;
}

// Up to `into.size()` bytes; fewer only at the file's end. Nothing on a read error (the stream
// throws one; it must not cross curl's C frames).
std::optional<std::size_t> read_file(std::filebuf& file, std::span<char> into) {
  try {
    const std::streamsize got = file.sgetn(into.data(), static_cast<std::streamsize>(into.size()));
    return static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

StreamedBody::StreamedBody(std::vector<BodyPart> parts) {
  parts_.reserve(parts.size());
  for (BodyPart& part : parts) {
    const std::uint64_t size = size_of(part);
    size_ += size;
    parts_.push_back(Part{std::move(part), size, {}});
  }
}

Status StreamedBody::open() {
  for (Part& part : parts_) {
    const auto* file = std::get_if<FilePart>(&part.source);
    if (file == nullptr) continue;
    // Opened before the check, so what is read is the file that passed it.
    if (part.file.open(file->path, std::ios::in | std::ios::binary) == nullptr ||
        !still_as_chosen(*file)) {
      close();
      return give_up();
    }
  }
  current_ = 0;
  offset_ = 0;
  return Unit{};
}

Result<std::size_t> StreamedBody::read(std::span<char> into) {
  if (failed_) return give_up();
  std::size_t filled = 0;
  // Through every part that ends within `into`, empty ones included, so each file is checked
  // even when curl, having its bytes, asks no more.
  while (current_ < parts_.size()) {
    Part& part = parts_[current_];
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size() - filled, part.size - offset_));
    if (want > 0) {
      if (const auto* bytes = std::get_if<BytesPart>(&part.source)) {
        std::memcpy(into.data() + filled, bytes->bytes.data() + offset_, want);
      } else {
        auto got = read_file(part.file, into.subspan(filled, want));
        if (!got || *got < want) return give_up();  // it ended early: it shrank
      }
      filled += want;
      offset_ += want;
    }
    if (offset_ < part.size) break;  // `into` is full
    if (part.file.is_open() && !ends_as_chosen(part)) return give_up();
    ++current_;
    offset_ = 0;
  }
  return filled;
}

// Called once a file part has given its chosen size, before its last bytes go out.
bool StreamedBody::ends_as_chosen(Part& part) {
  char extra;
  auto more = read_file(part.file, std::span(&extra, 1));
  if (!more || *more != 0) return false;  // it grew
  return still_as_chosen(std::get<FilePart>(part.source));
}

bool StreamedBody::seek(std::uint64_t offset) {
  if (failed_ || offset > size_) return false;
  // The first part that holds the offset, its end included, so that an empty file there is
  // checked again.
  current_ = parts_.size();
  offset_ = 0;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    Part& part = parts_[i];
    if (current_ == parts_.size() && offset <= start + part.size) {
      current_ = i;
      offset_ = offset - start;
    }
    start += part.size;
    if (current_ > i || !part.file.is_open()) continue;
    // Every file from there on is read again from where it will be entered.
    const std::streamoff position = static_cast<std::streamoff>(i == current_ ? offset_ : 0);
    if (part.file.pubseekpos(position, std::ios::in) != std::streampos(position)) return false;
  }
  return true;
}

void StreamedBody::close() {
  for (Part& part : parts_) {
    if (part.file.is_open()) part.file.close();
  }
}

Error StreamedBody::give_up() {
  failed_ = true;
  return fail(std::string(kFileChanged));
}

}  // namespace vantrell::bridge
