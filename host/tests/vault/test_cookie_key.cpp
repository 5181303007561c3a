/*
 * Tests load_or_create_cookie_key against an in-memory credential store. A test prepares the
 * store, by an earlier call, by putting bytes at the current or the legacy target, or by making
 * operations fail, then calls the function and compares the returned key with what the store
 * holds. Together they fix the order of preference: a key at the current target, then one moved
 * from the legacy target, then a new random one. The last test goes through the vault commands
 * instead, to show that no e-mail tried there leads to the key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "vault/backend_memory.h"
#include "vault/cookie_key.h"
#include "vault_test_support.h"

namespace vantrell::vault {
namespace {

using test_support::json_text;
using test_support::Vault;

// Looks into the store directly, not through the function under test. A missing entry and an empty
// blob both come back as an empty vector, so callers compare with known bytes or check the size.
std::vector<std::uint8_t> stored_at(const MemoryBackend& backend, std::string_view target) {
  auto stored = backend.find(target, kCredTypeGeneric);
  if (!stored) return {};
  return {stored->blob.begin(), stored->blob.end()};
}

std::vector<std::uint8_t> stored_key(const MemoryBackend& backend) {
  return stored_at(backend, kCookieKeyTarget);
}

std::vector<std::uint8_t> bytes_of(const SecretBytes& key) { return {key.begin(), key.end()}; }

// Neighbouring bytes differ, 0xA0, 0xA1 and so on up to 0xBF for 32 bytes, so a shifted, shortened
// or reordered copy would not compare equal.
std::array<std::uint8_t, kCookieKeySize> sample_key() {
  std::array<std::uint8_t, kCookieKeySize> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

TEST(CookieKey, MadeRandomOnFirstUseThenReadBack) {
  MemoryBackend backend;
  auto made = load_or_create_cookie_key(backend);
  ASSERT_TRUE(made) << made.error().message;
  const std::vector<std::uint8_t> kept = stored_key(backend);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(bytes_of(*made), kept);
  // Guards against a buffer that was never filled. A random key of 32 zero bytes is too unlikely
  // to make this fail by chance.
  EXPECT_FALSE(std::ranges::all_of(kept, [](std::uint8_t b) { return b == 0; }));

  auto read = load_or_create_cookie_key(backend);
  ASSERT_TRUE(read);
  EXPECT_EQ(bytes_of(*read), kept) << "the same key in the next run";

  MemoryBackend elsewhere;
  auto other = load_or_create_cookie_key(elsewhere);
  ASSERT_TRUE(other);
  EXPECT_NE(bytes_of(*other), kept) << "each user gets a key of their own";
}

// A store that cannot be reached must not be taken for an empty one. Making a new key then would
// replace the one that existing data is encrypted under.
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
  // Reads still work and find nothing, so a key is made and the failure comes when it is saved.
  // Handing it out anyway would encrypt data under a key that the next run could not find.
  backend.fail_with(5, std::nullopt, MemoryBackend::Operation::kWrite);
  auto key = load_or_create_cookie_key(backend);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, 5);
}

TEST(CookieKey, AStoredKeyOfTheWrongSizeIsReplaced) {
  MemoryBackend backend;
  const std::uint8_t damaged[] = {1, 2, 3};
  // Three bytes cannot be a key of kCookieKeySize, so the entry counts as unusable and is
  // overwritten instead of being reported as an error.
  backend.put(kCookieKeyTarget, kCredTypeGeneric, damaged);
  auto key = load_or_create_cookie_key(backend);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), kCookieKeySize);
  EXPECT_EQ(bytes_of(*key), stored_key(backend));
}

// A jar written by an earlier version was encrypted under the key at the old place: the same key
// must come back, now kept where the page cannot reach it.
TEST(CookieKey, AKeyAtTheOldPlaceMovesOnceAndKeepsItsBytes) {
  MemoryBackend backend;
  const auto old_key = sample_key();
  backend.put(kLegacyCookieKeyTarget, kCredTypeGeneric, old_key);

  auto key = load_or_create_cookie_key(backend);
  ASSERT_TRUE(key) << key.error().message;
  const std::vector<std::uint8_t> expected(old_key.begin(), old_key.end());
  EXPECT_EQ(bytes_of(*key), expected);
  EXPECT_EQ(stored_key(backend), expected);
  EXPECT_FALSE(backend.find(kLegacyCookieKeyTarget, kCredTypeGeneric)) << "the old place is empty";

  auto again = load_or_create_cookie_key(backend);
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes_of(*again), expected) << "the next run reads the new place";
}

// Unlike a freshly made key that cannot be saved, this one is still stored at the old place.
// Returning it is therefore right, and the move can be tried again in a later run.
TEST(CookieKey, AMoveThatCannotWriteKeepsTheOldPlaceAndStillGivesTheKey) {
  MemoryBackend backend;
  const auto old_key = sample_key();
  backend.put(kLegacyCookieKeyTarget, kCredTypeGeneric, old_key);
  backend.fail_with(5, std::nullopt, MemoryBackend::Operation::kWrite);

  auto key = load_or_create_cookie_key(backend);
  ASSERT_TRUE(key);
  const std::vector<std::uint8_t> expected(old_key.begin(), old_key.end());
  EXPECT_EQ(bytes_of(*key), expected) << "the jar of this run is still readable";
  EXPECT_EQ(stored_at(backend, kLegacyCookieKeyTarget), expected) << "nothing is lost";
}

TEST(CookieKey, ALeftoverAtTheOldPlaceIsRemovedOnceTheNewOneExists) {
  MemoryBackend backend;
  ASSERT_TRUE(load_or_create_cookie_key(backend));
  const std::vector<std::uint8_t> kept = stored_key(backend);
  // Put there after the first key was made, and with different bytes, so the comparison below
  // shows which of the two places was read.
  backend.put(kLegacyCookieKeyTarget, kCredTypeGeneric, sample_key());

  auto key = load_or_create_cookie_key(backend);
  ASSERT_TRUE(key);
  EXPECT_EQ(bytes_of(*key), kept) << "the new place wins";
  EXPECT_FALSE(backend.find(kLegacyCookieKeyTarget, kCredTypeGeneric));
}

// Every e-mail the page might pass, including ones that spell the key's names: none reads,
// replaces or deletes the key.
TEST(CookieKey, NoVaultCommandCanReadReplaceOrDeleteTheKey) {
  auto backend = std::make_shared<MemoryBackend>();
  ASSERT_TRUE(load_or_create_cookie_key(*backend));
  const std::vector<std::uint8_t> kept = stored_key(*backend);
  Vault vault(backend);

  const std::string key_target(kCookieKeyTarget);
  // The commands append ".co.vantrell.uploader" to the e-mail to form the target name. The list
  // tries the bare name in several cases, the key's full target, and names that already carry the
  // suffix.
  const std::vector<std::string> emails = {
      "cookie-key",
      "Cookie-Key",
      "COOKIE-KEY",
      key_target,
      "co.vantrell.uploader/cookie-jar-key.co.vantrell.uploader",
      "co.vantrell.uploader",
      "",
  };
  for (const std::string& email : emails) {
    EXPECT_EQ(vault.get(email), "null") << email;
    vault.store(email, "replaced");
    // The store ignores case, so without this removal the next spelling of the same name would
    // read "replaced" and the null check at the top of the loop would fail.
    vault.remove(email);
    EXPECT_EQ(stored_key(*backend), kept) << email;
  }
  EXPECT_EQ(vault.get("cookie-key"), "null");
  auto key = load_or_create_cookie_key(*backend);
  ASSERT_TRUE(key);
  EXPECT_EQ(bytes_of(*key), kept);
}

}  // namespace
}  // namespace vantrell::vault
