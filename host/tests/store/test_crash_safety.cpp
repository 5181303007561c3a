// A process killed at any moment while it writes a store leaves a file that is one whole version:
// the old one or a new one, never a cut-short or empty one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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
using test_support::kill_rounds;
using test_support::KilledWriter;

TEST(CrashSafety, AKilledWriterNeverLeavesABrokenFile) {
  TempFolder folder;
  const auto file = folder / "big.json";
  Json expected = big_store(0);
  ASSERT_TRUE(KvStore::open(file, expected)->save());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);

  std::uint64_t next_version = 1;
  for (int round = 0; round < kill_rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    KilledWriter writer(STORE_WRITER, file.string(), next_version);
    const auto reported_or_none = writer.kill_mid_save(random);
    ASSERT_TRUE(reported_or_none) << "the writer ended before its second write";
    const std::uint64_t reported = *reported_or_none;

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
