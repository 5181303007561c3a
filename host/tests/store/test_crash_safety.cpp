// A process killed at any moment while it writes a store leaves a file that is one whole version:
// the old one or a new one, never a cut-short or empty one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "../store_writer/big_store.h"
#include "platform/atomic_file.h"
#include "store/kv_store.h"
#include "store_test_support.h"

extern char** environ;

namespace vantrell::store {
namespace {

using platform::is_temporary_of;
using testing::big_store;
using testing::names_in;
using testing::read_text;
using testing::TempFolder;

// The writer, running until killed, with its standard output on a pipe.
class Writer {
 public:
  Writer(const std::filesystem::path& file, std::uint64_t first_version) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string program = STORE_WRITER, path = file.string(),
                version = std::to_string(first_version);
    char* argv[] = {program.data(), path.data(), version.data(), nullptr};
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (error != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Writer() {
    kill();
    ::close(out_);
  }

  // Blocks until the writer reports its next complete write, or has ended.
  std::optional<std::uint64_t> next_written() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return std::stoull(line);
      line += c;
    }
    return std::nullopt;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

TEST(CrashSafety, AKilledWriterNeverLeavesABrokenFile) {
  TempFolder folder;
  const auto file = folder / "big.json";
  Json expected = big_store(0);
  ASSERT_TRUE(KvStore::open(file, expected)->save());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::uint64_t next_version = 1;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::uint64_t reported = 0;
    {
      Writer writer(file, next_version);
      // Once it writes in a steady loop, kill it at a random moment of one round of writing.
      ASSERT_TRUE(writer.next_written()) << "the writer ended before its first write";
      const auto started = std::chrono::steady_clock::now();
      const auto second = writer.next_written();
      ASSERT_TRUE(second) << "the writer ended after its first write";
      reported = *second;
      const auto one_write = std::chrono::steady_clock::now() - started;
      std::uniform_int_distribution<std::int64_t> pause(0, one_write.count());
      std::this_thread::sleep_for(std::chrono::steady_clock::duration(pause(random)));
      writer.kill();
      while (const auto more = writer.next_written()) reported = *more;
    }

    // The file is the last reported version, or the one after it when the kill came between its
    // rename and its report. Comparing the text is the strictest check that it parses as that
    // version, and cheaper than parsing.
    const std::string text = read_text(file);
    const auto is_version = [&](std::uint64_t version) {
      expected["a-version"] = expected["z-version"] = version;
      return text == expected.dump(2);
    };
    const bool whole = is_version(reported) || is_version(reported + 1);
    ASSERT_TRUE(whole) << "the file is not one whole version that was written: "
                       << text.substr(0, 40) << "..." << text.size() << " bytes";
    next_version = reported + 2;
  }
  for (const auto& name : names_in(folder.path())) {
    EXPECT_TRUE(name == "big.json" || is_temporary_of(file, name)) << name;
  }
}

}  // namespace
}  // namespace vantrell::store
