/*
 * Turns the page's request frame into a bridge request, and a response head into the bytes that
 * lead a body. read_request_frame() works from the back: the length, then the JSON header before
 * it, then whatever is left at the front as the body. File parts come out as references for the
 * caller to look up. The first check that fails ends the reading with its error.
 */
#include "channel/bridge_frames.h"

#include <string>
#include <string_view>

#include "channel/call_channel.h"
#include "lib/json_input.h"

namespace vantrell {
namespace {

constexpr std::size_t kLengthBytes = 4;

Error malformed(const std::string& why) { return fail("invalid request frame: " + why); }

// Missing or null headers mean none. Pairs are appended in the page's order, and a name that comes
// twice is kept twice.
Status read_headers(const Json& header, bridge::Request& request) {
  const auto headers = header.find("headers");
  if (headers == header.end() || headers->is_null()) return Unit{};
  if (!headers->is_array()) return fail("invalid args `headers`: expected a list of pairs");
  for (const Json& pair : *headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return fail("invalid args `headers`: expected a list of pairs");
    }
    request.headers.push_back({pair[0].get<std::string>(), pair[1].get<std::string>()});
  }
  return Unit{};
}

Result<std::vector<PartSpec>> read_parts(const Json& header) {
  const auto parts = header.find("parts");
  if (parts == header.end() || !parts->is_array()) {
    return fail("invalid args `parts`: expected a list");
  }
  std::vector<PartSpec> specs;
  for (const Json& part : *parts) {
    // contains() comes first because indexing a const Json object with a key it lacks is
    // undefined. A part with both a string text and a file counts as text.
    if (part.is_object() && part.contains("text") && part["text"].is_string()) {
      const auto& text = part["text"].get_ref<const std::string&>();
      specs.emplace_back(bridge::BytesPart{{text.begin(), text.end()}});
    } else if (part.is_object() && part.contains("file")) {
      specs.emplace_back(FileReference{part["file"]});
    } else {
      return fail("invalid args `parts`: each part is a text or a file");
    }
  }
  return specs;
}

}  // namespace

Result<FramedRequest> read_request_frame(std::vector<std::uint8_t> frame) {
  if (frame.size() < kLengthBytes) return malformed("shorter than its header's length");
  const std::size_t length_at = frame.size() - kLengthBytes;
  // Lowest byte first: 2A 01 00 00 is 42 + 256 = 298. In a frame of 310 bytes, length_at is then
  // 306 and header_at 8, so bytes 0 to 7 are the body.
  const std::uint32_t length = static_cast<std::uint32_t>(frame[length_at]) |
                               static_cast<std::uint32_t>(frame[length_at + 1]) << 8 |
                               static_cast<std::uint32_t>(frame[length_at + 2]) << 16 |
                               static_cast<std::uint32_t>(frame[length_at + 3]) << 24;
  // The header is parsed on the window's thread, as every call's arguments are.
  if (length > kMaxCallArgumentBytes) {
    return malformed("a header of more than " + std::to_string(kMaxCallArgumentBytes) + " bytes");
  }
  // Checked before the subtraction, which would wrap around on unsigned numbers.
  if (length > length_at) return malformed("a header longer than the frame");
  const std::size_t header_at = length_at - length;
  const Json header = parse_outside_json(
      std::string_view(reinterpret_cast<const char*>(frame.data()) + header_at, length));
  if (!header.is_object()) return malformed("the header is not a JSON object");

  FramedRequest framed;
  framed.request.method =
      TRY(required_arg(header, "method", Json::value_t::string)).get<std::string>();
  framed.request.url = TRY(required_arg(header, "url", Json::value_t::string)).get<std::string>();
  if (auto headers = read_headers(header, framed.request); !headers) return headers.error();

  auto kind = required_arg(header, "body", Json::value_t::string);
  if (!kind) return kind.error();
  const auto& body = kind->get_ref<const std::string&>();
  if (body != "none" && body != "bytes" && body != "parts") {
    return fail(R"(invalid args `body`: expected "none", "bytes" or "parts")");
  }
  // Only a body of kind bytes may stand before the header; for the other kinds the extra bytes
  // would otherwise be dropped silently.
  if (body != "bytes" && header_at != 0) {
    return malformed("bytes before the header of a body of kind " + body);
  }
  if (body == "bytes") {
    // The header and its length are cut off the end; the bytes stay where they are.
    frame.resize(header_at);
    framed.request.body = std::move(frame);
  } else if (body == "parts") {
    framed.parts = TRY(read_parts(header));
  }
  return framed;
}

std::vector<std::uint8_t> head_frame(const Json& head) {
  // Header values come from the network and need not be UTF-8; JSON text must be.
  const std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Counted after the dump, since a replacement character can take more bytes than what it
  // replaces.
  const auto length = static_cast<std::uint32_t>(text.size());
  std::vector<std::uint8_t> frame;
  frame.reserve(kLengthBytes + text.size());
  // Lowest byte first, as in the request frame, but here the length stands before the JSON: 298
  // goes out as 2A 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    frame.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

}  // namespace vantrell
