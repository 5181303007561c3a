// Any bytes as a store file. Opening never fails and holds the defaults overlaid with the file's
// members when the file is a JSON object, the defaults alone otherwise; after a set and a save, the
// file opens again to exactly what was in memory.
#include "store/kv_store.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "fuzz_folder.h"
#include "fuzz_support.h"
#include "lib/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrell::fuzz::require;
  using vantrell::store::Json;
  using vantrell::store::KvStore;

  const std::filesystem::path file = vantrell::fuzz::run_folder() / "store.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(out.good());
  }
  const Json defaults = {{"theme", "light"}, {"recent", Json::array()}};

  const auto store = KvStore::open(file, defaults);
  Json expected = defaults;
  const Json members =
      vantrell::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (members.is_object()) {
    for (const auto& [key, value] : members.items()) expected[key] = value;
  }
  Json held = Json::object();
  for (auto& [key, value] : store->entries()) held[key] = value;
  require(held == expected);
  require(store->length() == expected.size());

  store->set("last \xE2\x9C\x93", Json{{"bytes", size}, {"note", "caf\xC3\xA9"}});
  require(store->save().ok());
  const auto reopened = KvStore::open(file, defaults);
  require(reopened->entries() == store->entries());
  require(reopened->serialise() == store->serialise());
  require(store->reload().ok());
  require(reopened->entries() == store->entries());
  return 0;
}
