// A process killed at any moment while it writes a store leaves a file that is one whole version:
// the old one or a new one, never a cut-short or empty one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../store_writer/big_store.h"
#include "../support/killed_writer.h"
#include "platform/atomic_file.h"
#include "store/kv_store.h"
#include "store_test_support.h"

namespace vantrell::store {
namespace {

using platform::is_temporary_of;
using testing::big_store;
using testing::names_in;
using testing::read_text;
using testing::TempFolder;
using test_support::kill_writer_repeatedly;

TEST(CrashSafety, AKilledWriterNeverLeavesABrokenFile) {
  TempFolder folder;
  const auto file = folder / "big.json";
  Json expected = big_store(0);
  ASSERT_TRUE(KvStore::open(file, expected)->save());
  kill_writer_repeatedly(STORE_WRITER, file.string(), [&](std::uint64_t reported) {
    // Comparing the text is the strictest check that it parses as that version, and cheaper than
    // parsing.
    const std::string text = read_text(file);
    const auto is_version = [&](std::uint64_t version) {
      expected["a-version"] = expected["z-version"] = version;
      return text == expected.dump(2);
    };
    ASSERT_TRUE(is_version(reported) || is_version(reported + 1))
        << "the file is not one whole version that was written: " << text.substr(0, 40) << "..."
        << text.size() << " bytes";
  });
  for (const auto& name : names_in(folder.path())) {
    EXPECT_TRUE(name == "big.json" || is_temporary_of(file, name)) << name;
  }
}

}  // namespace
}  // namespace vantrell::store
