// A process killed at any moment while it saves the cookie jar leaves a jar that is one whole
// save: it decrypts and holds every cookie of the old or of a new version, never none.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "../jar_writer/big_jar.h"
#include "../support/killed_writer.h"
#include "../support/temp_folder.h"
#include "bridge/cookie_jar.h"
#include "platform/atomic_file.h"

namespace vantrell::bridge {
namespace {

using test_support::kill_writer_repeatedly;
using testing::big_jar;
using testing::big_jar_key;

TEST(JarCrashSafety, AKilledSaveNeverLeavesADamagedJar) {
  test_support::TempFolder folder("vantrell-jar");
  const auto file = folder / "cookies";
  const auto jar = CookieJarFile::at(file.string(), big_jar_key());
  ASSERT_TRUE(jar.save(big_jar(0)));
  kill_writer_repeatedly(JAR_WRITER, file.string(), [&](std::uint64_t reported) {
    const auto lines = jar.load();
    ASSERT_TRUE(lines == big_jar(reported) || lines == big_jar(reported + 1))
        << "the jar is not one whole save: " << lines.size() << " cookies";
  });
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const auto name = entry.path().filename().string();
    EXPECT_TRUE(name == "cookies" || platform::is_temporary_of(file, name)) << name;
  }
}

}  // namespace
}  // namespace vantrell::bridge
