#pragma once

#include <filesystem>
#include <functional>

namespace vantrell::test_support {

// The next time this program opens the file at `path` by that path, the path is first swapped for
// something else: the worst moment for a race, after whoever opens it has looked at the file and
// before the open reaches it. This program's open() stands in for the C library's to do it,
// which is why these tests are a program of their own.
class SwappedAtOpen {
 public:
  using Swap = std::function<void(const std::filesystem::path&)>;

  SwappedAtOpen(const std::filesystem::path& path, Swap swap);
  // Opens after this go straight through.
  ~SwappedAtOpen();
  SwappedAtOpen(const SwappedAtOpen&) = delete;
  SwappedAtOpen& operator=(const SwappedAtOpen&) = delete;

  // Whether the file was opened, and swapped, since.
  bool swapped() const;
};

}  // namespace vantrell::test_support
