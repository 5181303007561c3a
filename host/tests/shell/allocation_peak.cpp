/*
 * Replaces the global operator new and delete to keep a running total of held bytes and its
 * highest value. An AllocationPeak resets that highest value to the current total, so only one
 * should measure at a time.
 */
#include "allocation_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantrell::test_support {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void counted_in(void* block) {
  const std::size_t now = held += ::malloc_usable_size(block);
  std::size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop also ends when another thread has stored a higher
  // peak.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

}  // namespace

AllocationPeak::AllocationPeak() : start_(held.load()) { peak = start_; }

std::size_t AllocationPeak::bytes() const { return peak.load() - start_; }

}  // namespace vantrell::test_support

// The standard library's other forms (arrays, nothrow) come down to these; the over-aligned ones
// are not counted.
void* operator new(std::size_t size) {
  // malloc(0) may return null, which operator new must not.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  vantrell::test_support::counted_in(block);
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  // The size must be read before the block is freed.
  vantrell::test_support::held -= ::malloc_usable_size(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
