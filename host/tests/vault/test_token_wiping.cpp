// The encoded token must not outlive the write, whatever the write's outcome. The test watches
// the memory allocator: when the block the backend was handed is freed, its bytes must already
// be zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "vault/backend_memory.h"
#include "vault_test_support.h"

// ThreadSanitizer's runtime defines the allocation functions itself and cannot share them; the
// other builds, AddressSanitizer's included, check the wiping.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WATCHES_THE_ALLOCATOR 0
#endif
#endif
#ifndef WATCHES_THE_ALLOCATOR
#define WATCHES_THE_ALLOCATOR 1
#endif

namespace {

// The block being watched and what it held when it was freed. Replacing the global allocation
// functions is the standard way to see memory at the moment it is released; nothing here may
// allocate.
std::atomic<const void*> watched{nullptr};
std::size_t watched_size = 0;
std::array<unsigned char, 4096> freed_bytes;
std::atomic<std::size_t> freed_size{0};

[[maybe_unused]] void note_if_watched(void* block) {
  const void* expected = block;
  if (block != nullptr && watched.compare_exchange_strong(expected, nullptr)) {
    const std::size_t size = std::min(watched_size, freed_bytes.size());
    std::memcpy(freed_bytes.data(), block, size);
    freed_size = size;
  }
}

}  // namespace

#if WATCHES_THE_ALLOCATOR
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept {
  note_if_watched(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
#endif

namespace vantrell::vault {
namespace {

// Remembers where the blob it was handed lives, and fails the write when told to.
class WatchingBackend final : public CredentialBackend {
 public:
  explicit WatchingBackend(int failure) : failure_(failure) {}
  Status write(const Credential& credential) override {
    seen.assign(credential.blob.begin(), credential.blob.end());
    watched_size = credential.blob.size();
    watched = credential.blob.data();
    if (failure_ != 0) return fail(windows_error_text(failure_), failure_);
    return Unit{};
  }
  Result<SecretBytes> read(std::string_view, std::uint32_t) override {
    return fail("unused", kErrorNotFound);
  }
  Status remove(std::string_view, std::uint32_t) override { return Unit{}; }

  std::vector<std::uint8_t> seen;

 private:
  int failure_;
};

TEST(TokenWiping, TheEncodedTokenIsZeroedBeforeItsMemoryIsFreed) {
  if (!WATCHES_THE_ALLOCATOR) GTEST_SKIP() << "the allocator is the thread checker's own";
  struct Row {
    int failure;
    const char* outcome;
  };
  const std::vector<Row> rows = {
      {0, "null"},
      {1312,
       "rejected: Couldn't access platform secure storage: "
       "Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {1168, "rejected: No matching entry found in secure storage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outcome);
    auto backend = std::make_shared<WatchingBackend>(row.failure);
    test_support::Vault vault(backend);
    freed_size = 0;

    EXPECT_EQ(vault.store("jane@clinic.example", "secret-token"), row.outcome);

    ASSERT_EQ(backend->seen.size(), 24u);
    EXPECT_EQ(backend->seen[0], 's') << "the backend saw the token";
    EXPECT_EQ(watched.load(), nullptr) << "the encoded token was freed";
    ASSERT_EQ(freed_size.load(), 24u);
    EXPECT_TRUE(std::all_of(freed_bytes.begin(), freed_bytes.begin() + 24, [](unsigned char b) {
      return b == 0;
    })) << "freed while still holding the token";
  }
}

}  // namespace
}  // namespace vantrell::vault
