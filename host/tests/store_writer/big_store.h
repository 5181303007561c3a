#pragma once

// The store the crash-safety test writes: big enough that a write takes a while, with its version
// both at the start and at the end of the file, so that a file that is cut short, empty, or a new
// beginning over an old end cannot pass for a whole version.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrell::store::testing {

// A few long texts: they make a big file that is quick to serialise, so that most of a write's
// time goes to the disk, where a crash does harm.
inline constexpr int kBigStoreKeys = 16;
inline constexpr std::size_t kBigStoreText = 32 * 1024;

inline nlohmann::json big_store_filler() {
  nlohmann::json filler = nlohmann::json::object();
  for (int i = 0; i < kBigStoreKeys; ++i) {
    filler["k" + std::to_string(i)] = std::string(kBigStoreText, static_cast<char>('a' + i));
  }
  return filler;
}

// Keys are written in sorted order: "a-version" comes first and "z-version" last.
inline nlohmann::json big_store(std::uint64_t version) {
  nlohmann::json store = big_store_filler();
  store["a-version"] = version;
  store["z-version"] = version;
  return store;
}

}  // namespace vantrell::store::testing
