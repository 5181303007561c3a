// jar_writer FILE FIRST-VERSION: saves the big test jar to FILE as version FIRST-VERSION, then the
// next version, and so on until killed. After each complete save it prints the version on a line
// of its own, so the test knows which versions reached the disk.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "big_jar.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jar_writer FILE FIRST-VERSION\n");
    return 2;
  }
  const auto jar = vantrell::bridge::CookieJarFile::at(argv[1], vantrell::bridge::testing::big_jar_key());
  for (std::uint64_t version = std::strtoull(argv[2], nullptr, 10);; ++version) {
    if (auto saved = jar.save(vantrell::bridge::testing::big_jar(version)); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
    const std::string line = std::to_string(version) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }
}
