#include <gtest/gtest.h>

#include <algorithm>

#include "vault/backend_memory.h"
#include "vault/cookie_key.h"

namespace vantrell::vault {
namespace {

std::vector<std::uint8_t> stored_key(const MemoryBackend& backend) {
  auto stored = backend.find(kCookieKeyTarget, kCredTypeGeneric);
  if (!stored) return {};
  return {stored->blob.begin(), stored->blob.end()};
}

TEST(CookieKey, MadeRandomOnFirstUseThenReadBack) {
  MemoryBackend backend;
  auto made = load_or_create_cookie_key(backend);
  ASSERT_TRUE(made) << made.error().message;
  const std::vector<std::uint8_t> kept = stored_key(backend);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_TRUE(std::ranges::equal(made->bytes(), kept));
  EXPECT_FALSE(std::ranges::all_of(kept, [](std::uint8_t b) { return b == 0; }));

  auto read = load_or_create_cookie_key(backend);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::ranges::equal(read->bytes(), kept)) << "the same key in the next run";

  MemoryBackend elsewhere;
  auto other = load_or_create_cookie_key(elsewhere);
  ASSERT_TRUE(other);
  EXPECT_FALSE(std::ranges::equal(other->bytes(), kept)) << "each user gets a key of their own";
}

TEST(CookieKey, AStoreOutOfReachGivesNoKeyAndLeavesTheOldOneAlone) {
  MemoryBackend backend;
  ASSERT_TRUE(load_or_create_cookie_key(backend));
  const std::vector<std::uint8_t> kept = stored_key(backend);

  backend.fail_with(kErrorNoSuchLogonSession);
  auto key = load_or_create_cookie_key(backend);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, kErrorNoSuchLogonSession);
  backend.succeed();
  EXPECT_EQ(stored_key(backend), kept);
}

TEST(CookieKey, AKeyThatCannotBeKeptIsNotUsed) {
  MemoryBackend backend;
  backend.fail_with(5, std::nullopt, MemoryBackend::Operation::kWrite);
  auto key = load_or_create_cookie_key(backend);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, 5);
}

TEST(CookieKey, AStoredKeyOfTheWrongSizeIsReplaced) {
  MemoryBackend backend;
  const std::uint8_t damaged[] = {1, 2, 3};
  backend.put(kCookieKeyTarget, kCredTypeGeneric, damaged);
  auto key = load_or_create_cookie_key(backend);
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::ranges::equal(key->bytes(), stored_key(backend)));
}

}  // namespace
}  // namespace vantrell::vault
