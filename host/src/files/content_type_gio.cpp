// Linux: the shared MIME database, through GIO's guess from a file's name and first bytes. GIO
// can also find a file's type by its path, but it then opens the path in a way that waits on a
// FIFO or a file another program holds, and types whatever the path leads to at that moment.
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <span>

#include "files/content_type.h"
#include "platform/glib_owners.h"

namespace vantrell::files {
namespace {

// Enough of a file's start for the database's rules of every kind a clinic uploads (a DICOM
// file's mark is at byte 128).
constexpr std::size_t kFirstBytes = 4096;

std::optional<std::string> media_type_of(const GCharPtr& content_type) {
  if (!content_type) return std::nullopt;
  // A content type is a media type on Linux, but not everywhere GIO runs; ask for the media type.
  const GCharPtr media_type(g_content_type_get_mime_type(content_type.get()));
  if (!media_type) return std::nullopt;
  return std::string(media_type.get());
}

}  // namespace

std::optional<std::string> platform_media_type(const platform::ChosenFile& file) {
  const std::string name = file.path.filename().string();
  gboolean unsure = FALSE;
  GCharPtr by_name(g_content_type_guess(name.c_str(), nullptr, 0, &unsure));
  if (!unsure) return media_type_of(by_name);

  // The name leaves it open: the file's first bytes decide, if the file is still the one chosen
  // and can be opened at once. Otherwise GIO's unsure guess would call any file a stream of
  // bytes, which passes for a patient file; the page's table of extensions decides instead.
  auto opened = platform::OpenChosenFile::open(file);
  if (!opened) return std::nullopt;
  std::array<char, kFirstBytes> first;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, first.size()));
  if (!opened->read_exact(0, std::span(first.data(), length))) return std::nullopt;
  GCharPtr by_bytes(g_content_type_guess(
      name.c_str(), reinterpret_cast<const guchar*>(first.data()), length, nullptr));
  return media_type_of(by_bytes);
}

}  // namespace vantrell::files
