#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "bridge/http_bridge.h"
#include "lib/call_dispatch.h"
#include "lib/result.h"

namespace vantrell {

// The framing of http_request, the call that makes one HTTP exchange in one round trip.
//
// The call's body is the request body's raw bytes, then a JSON header, then the header's length
// as 4 bytes little-endian:
//
//   <bytes> <header JSON> <length of the header JSON, u32 LE>
//
// The header goes last so that the bytes, which can be a 25 MiB upload, stay where the shell read
// them: cutting a header off the end moves nothing, cutting it off the front would move them all.
// The header: {"method", "url", "headers": [[name, value], ...], "body": "none" | "bytes" |
// "parts", "parts": [{"text": ...} | {"file": <reference>}, ...]}. Bytes come only with the kind
// "bytes"; the kind "none" sends no body at all, which differs from an empty one.
//
// The answer is the response head's length as 4 bytes little-endian, the head JSON, then up to a
// window of the body's bytes:
//
//   <length of the head JSON, u32 LE> <head JSON> <body bytes>

// A text part of a body, or a reference to a file the user handed over, not yet looked up.
struct FileReference {
  Json reference;
};
using PartSpec = std::variant<bridge::BytesPart, FileReference>;

struct FramedRequest {
  // Method, URL, headers, and the body when it came as bytes.
  bridge::Request request;
  // The body as parts, when it came as parts.
  std::optional<std::vector<PartSpec>> parts;
};

// Reads a call's body. The header is held to the bound of every call's JSON arguments and parsed
// only to a bounded depth. A frame that does not add up is refused.
Result<FramedRequest> read_request_frame(std::vector<std::uint8_t> frame);

// The answer's leading bytes: the head's length and the head.
std::vector<std::uint8_t> head_frame(const Json& head);

}  // namespace vantrell
