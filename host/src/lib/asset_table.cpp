/*
 * Turns a request path into the bytes and media type of a compiled-in file. serve() lets resolve()
 * pick the entry, decompresses it and only then chooses the type, because content_type_for() may
 * have to look at the decompressed bytes. The table merely views its entries, so the storage
 * behind the spans must outlive it.
 */
#include "lib/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

#include "lib/hex.h"

namespace vantrell {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  struct Form {
    unsigned char mask, bits;
    std::size_t len;
    unsigned min;
  };
  // Each row matches the lead byte's high bits and gives the sequence length and the smallest code
  // point that needs it. A stray continuation byte such as 0x80 matches no row.
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  const auto form = std::find_if(std::begin(kForms), std::end(kForms),
                                 [&](const Form& f) { return (lead & f.mask) == f.bits; });
  if (form == std::end(kForms)) return 0;
  const std::size_t len = form->len;
  unsigned cp = lead & static_cast<unsigned char>(~form->mask);
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above U+10FFFF. C0 AF, for one, decodes to 0x2F,
  // below the two-byte minimum of 0x80, so it cannot pass as a slash.
  if (cp < form->min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // An incomplete or non-hexadecimal escape is copied as written: "a%2" stays "a%2".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      raw.push_back(path[i]);
    }
  }
  // UTF-8 is checked only once every escape is decoded, since one character may span several:
  // "%C3%A9" becomes the two bytes C3 A9, kept as one sequence.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t len = utf8_sequence_length(raw, i);
    // Only one byte is skipped, so a valid character right after a bad byte survives.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

const Asset* AssetTable::find(std::string_view path) const {
  const auto it = std::find_if(assets_.begin(), assets_.end(), [&](const Asset& asset) {
    // Table paths carry a leading slash that `path` lacks, hence the one extra character. Testing
    // the size first also keeps substr(1) from throwing on an empty entry.
    return asset.path.size() == path.size() + 1 && asset.path.substr(1) == path;
  });
  return it == assets_.end() ? nullptr : &*it;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = percent_decode_path(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/docs/" has become "docs" by now, so "docs", "docs.html" and "docs/index.html" are tried in
  // turn.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* asset = find(candidate)) return asset;
  }
  // An unknown path gets the document, so null means the table has no index.html.
  return find("index.html");
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const Asset* asset = resolve(request_path);
  if (asset == nullptr) return fail("the asset table holds no index.html");
  auto bytes = TRY(brotli_decompress(asset->compressed, asset->size));
  std::string type = content_type_for(asset->path, bytes);
  return ServedAsset{std::move(type), std::move(bytes)};
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [extension, type] : kByExtension) {
    if (ends_with(path, extension)) return std::string(type);
  }
  // No telling extension: a document starts with markup.
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) {
    return b != ' ' && b != '\n' && b != '\r' && b != '\t';
  });
  if (first != bytes.end() && *first == '<') return "text/html; charset=utf-8";
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t out_size = size;
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size, out.data());
  // A stream that decodes cleanly but yields fewer bytes than the recorded size is refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != size) {
    return fail("a compiled-in asset could not be decompressed");
  }
  return out;
}

}  // namespace vantrell
