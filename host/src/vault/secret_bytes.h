#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace vantrell::vault {

// Overwrites memory with zeros in a way the optimiser may not drop, even right before the memory
// is freed.
inline void wipe_memory(void* data, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// An allocator that zeroes every block before giving it back, so that no copy of a secret is left
// in freed memory: not the last one, nor one a vector left behind when it grew.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* data, std::size_t count) noexcept {
    wipe_memory(data, count * sizeof(T));
    ::operator delete(data);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a secret (an encoded token, a key); wiped when released.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace vantrell::vault
