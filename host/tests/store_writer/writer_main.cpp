// store_writer FILE FIRST-VERSION: writes the big test store to FILE as version FIRST-VERSION,
// then the next version, and so on until killed. After each complete write it prints the version
// on a line of its own, so the test knows which versions reached the disk.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "big_store.h"
#include "store/kv_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_writer FILE FIRST-VERSION\n");
    return 2;
  }
  // The test has written a whole version already; this one only changes its version numbers.
  auto store = vantrell::store::KvStore::open(argv[1], nlohmann::json::object());
  for (std::uint64_t version = std::strtoull(argv[2], nullptr, 10);; ++version) {
    // Only the versions change, so nearly all the time goes into writing.
    store->set("a-version", version);
    store->set("z-version", version);
    if (auto saved = store->save(); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
    const std::string line = std::to_string(version) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }
}
