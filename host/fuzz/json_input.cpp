// Any bytes as JSON from outside (store files, calls from the page): parsing never crashes, never
// admits a value nested deeper than the bound, what it admits is what a plain parse reads, and it
// prints and reads back equal.
#include "lib/json_input.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

namespace {

int depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 1;
  int deepest = 0;
  for (const auto& member : value) deepest = std::max(deepest, depth_of(member));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrell::fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json value = vantrell::parse_outside_json(text);
  if (value.is_discarded()) return 0;
  require(depth_of(value) <= vantrell::kMaxJsonDepth);
  require(value == nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
  // Parsed strings are valid UTF-8, so printing cannot throw.
  const nlohmann::json again = vantrell::parse_outside_json(value.dump(2));
  require(!again.is_discarded() && again == value);
  return 0;
}
