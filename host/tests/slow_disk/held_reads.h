#pragma once

#include <filesystem>

namespace vantrell::test_support {

// Reads of one file wait until let go, as they do on a network share that has stopped answering;
// every other read goes straight through. This program's read() and pread() stand in for the C
// library's to do it, which is why these tests are a program of their own.
class HeldReads {
 public:
  // From now on, reads of the file at `path` (the file it is now, wherever it is reached from)
  // wait.
  explicit HeldReads(const std::filesystem::path& path);
  // Lets every waiting read go.
  ~HeldReads();
  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  // Waits until a read of the file is waiting; false if patience runs out first.
  bool wait_until_held();
  // Lets the reads go on, now and from now on.
  void let_go();
};

}  // namespace vantrell::test_support
