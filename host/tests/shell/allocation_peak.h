#pragma once

#include <cstddef>

namespace vantrell::test_support {

// The most memory that operator new held at once while this lives, beyond what it held when it
// began. This program's operator new and delete stand in for the standard library's to count it;
// memory GLib allocates is not counted.
class AllocationPeak {
 public:
  AllocationPeak();
  AllocationPeak(const AllocationPeak&) = delete;
  AllocationPeak& operator=(const AllocationPeak&) = delete;

  std::size_t bytes() const;

 private:
  std::size_t start_;
};

}  // namespace vantrell::test_support
