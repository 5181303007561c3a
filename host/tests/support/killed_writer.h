#pragma once

#include <gtest/gtest.h>

// Runs a writer program that saves a file over and over and reports each complete save on its
// standard output, and kills it at a random moment of one save: the crash-safety tests' tool.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantrell::test_support {

// How many kills a crash-safety test makes: VANTRELL_KILL_ROUNDS when set (the long runs ask for
// a thousand), else enough to hit every stage of a save many times. The build sets the default,
// from which it also sets the tests' time limit.
inline int kill_rounds() {
  const char* rounds = std::getenv("VANTRELL_KILL_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : KILL_ROUNDS;
}

// The writer, running until killed, with its standard output on a pipe. Its arguments are a
// file and the first version to write; it prints each version once that version is on disk.
class KilledWriter {
 public:
  KilledWriter(const std::string& program, const std::string& file, std::uint64_t first_version) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> args = {program, file, std::to_string(first_version)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (error != 0) throw std::runtime_error("cannot start " + program);
  }
  ~KilledWriter() {
    kill();
    ::close(out_);
  }
  KilledWriter(const KilledWriter&) = delete;
  KilledWriter& operator=(const KilledWriter&) = delete;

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

  // Once the writer saves in a steady loop, kills it at a random moment of one save. Gives the
  // last version it reported, or nothing when it ended on its own before its second save.
  std::optional<std::uint64_t> kill_mid_save(std::mt19937& random) {
    if (!next_written()) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    auto reported = next_written();
    if (!reported) return std::nullopt;
    const auto one_save = std::chrono::steady_clock::now() - started;
    std::uniform_int_distribution<std::int64_t> pause(0, one_save.count());
    std::this_thread::sleep_for(std::chrono::steady_clock::duration(pause(random)));
    kill();
    while (const auto more = next_written()) reported = more;
    return reported;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// Starts the writer kill_rounds() times, each time from a version no earlier save can have
// written, kills it mid-save and hands `check` the last version it reported: the file on disk must
// then be that version or the one after it (killed between its rename and its report).
template <typename Check>
void kill_writer_repeatedly(const std::string& program, const std::string& file, Check check) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uint64_t next_version = 1;
  for (int round = 0; round < kill_rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KilledWriter writer(program, file, next_version);
    const auto reported = writer.kill_mid_save(random);
    ASSERT_TRUE(reported) << "the writer ended before its second save";
    check(*reported);
    if (::testing::Test::HasFatalFailure()) return;
    next_version = *reported + 2;
  }
}

}  // namespace vantrell::test_support
