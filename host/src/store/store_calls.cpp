// The store_* calls of the interface. Each checks its arguments and answers with a JSON value or
// a plain-text message; everything but a write is quick work under the store's lock and answers
// at once.
#include <utility>

#include "lib/commands.h"
#include "store/store_service.h"

namespace vantrell::store {
namespace {

Result<std::string> string_arg(const Json& args, std::string_view name) {
  return TRY(required_arg(args, name, Json::value_t::string)).get<std::string>();
}

// An option that is absent or null keeps the value OpenOptions starts with; one of another type is
// refused. So {"autosave":null} acts like {}, while {"autosave":1} fails.
Result<OpenOptions> open_options(const Json& args) {
  OpenOptions options;
  if (const auto it = args.find("autosave"); it != args.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("invalid args `autosave`: expected true or false");
    options.autosave = it->get<bool>();
  }
  if (const auto it = args.find("defaults"); it != args.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid args `defaults`: expected an object");
    options.defaults = *it;
  }
  return options;
}

// The parentheses matter: with braces nlohmann may build an array holding one null.
Json null() { return Json(nullptr); }

}  // namespace

// The handlers keep `this`, so the service must outlive the last call the dispatcher makes to
// them.
void StoreService::register_calls(CallDispatcher& dispatcher, Poster post) {
  // The store named by the call's `rid`, with its id.
  struct Target {
    StoreId id;
    // Shared ownership keeps the store alive until the call is done with it.
    std::shared_ptr<KvStore> store;
  };
  const auto target = [this](const Json& args) -> Result<Target> {
    // Asked for as an unsigned number, the type nlohmann's parser gives 7 but not -1 or 7.0.
    const auto id = TRY(required_arg(args, "rid", Json::value_t::number_unsigned)).get<StoreId>();
    auto found = store(id);
    if (!found) return fail("store " + std::to_string(id) + " not found");
    return Target{id, std::move(found)};
  };
  // Registers a call on one store that answers at once.
  const auto on_store = [&dispatcher, target](std::string_view name, auto body) {
    // Copies `target` and `body`, since both are locals that end with the registration while the
    // handler stays. The dispatcher is used only here, so a reference to it is enough.
    dispatcher.add(name, [target, body](const Json& args, Reply reply) {
      auto found = target(args);
      if (!found) return reply(found.error());
      reply(body(found.value(), args));
    });
  };

  dispatcher.add(commands::kStoreOpen, [this](const Json& args, Reply reply) {
    auto name = string_arg(args, "name");
    if (!name) return reply(name.error());
    auto options = open_options(args);
    if (!options) return reply(options.error());
    auto id = open(name.value(), std::move(options).value());
    if (!id) return reply(id.error());
    reply(Json(id.value()));
  });
  dispatcher.add(commands::kStoreGetOpen, [this](const Json& args, Reply reply) {
    auto name = string_arg(args, "name");
    if (!name) return reply(name.error());
    const auto id = find(name.value());
    // A name with no open store answers null, not an error, and opens nothing.
    reply(id ? Json(*id) : null());
  });

  on_store(commands::kStoreGet, [](Target& t, const Json& args) -> Result<Json> {
    // Wrapped, so that a stored null stays distinct from an absent key.
    auto value = t.store->get(TRY(string_arg(args, "key")));
    // A key holding 5 answers {"value":5}, one holding null answers {"value":null}, and an absent
    // key answers plain null.
    return value ? Json{{"value", std::move(*value)}} : null();
  });
  on_store(commands::kStoreSet, [this](Target& t, const Json& args) -> Result<Json> {
    auto key = TRY(string_arg(args, "key"));
    // Only a missing `value` is refused; an explicit null is stored like any other value.
    const auto value = args.find("value");
    if (value == args.end()) return fail("invalid args `value`: missing or of the wrong type");
    t.store->set(std::move(key), *value);
    changed(t.id);
    return null();
  });
  on_store(commands::kStoreHas, [](Target& t, const Json& args) -> Result<Json> {
    return Json(t.store->has(TRY(string_arg(args, "key"))));
  });
  on_store(commands::kStoreDelete, [this](Target& t, const Json& args) -> Result<Json> {
    const bool removed = t.store->remove(TRY(string_arg(args, "key")));
    // Called even when the key was not there and the map is as before.
    changed(t.id);
    return Json(removed);
  });
  on_store(commands::kStoreClear, [this](Target& t, const Json&) -> Result<Json> {
    t.store->clear();
    changed(t.id);
    return null();
  });
  on_store(commands::kStoreReset, [this](Target& t, const Json&) -> Result<Json> {
    t.store->reset();
    changed(t.id);
    return null();
  });
  on_store(commands::kStoreKeys,
           [](Target& t, const Json&) -> Result<Json> { return Json(t.store->keys()); });
  on_store(commands::kStoreValues,
           [](Target& t, const Json&) -> Result<Json> { return Json(t.store->values()); });
  on_store(commands::kStoreEntries, [](Target& t, const Json&) -> Result<Json> {
    Json entries = Json::array();
    for (auto& [key, value] : t.store->entries()) {
      // Json::array is spelled out because nlohmann reads a braced pair starting with a string as
      // a possible object member. {"a":1,"b":2} answers [["a",1],["b",2]]. The moves empty the
      // copy entries() made, not the store.
      entries.push_back(Json::array({std::move(key), std::move(value)}));
    }
    return entries;
  });
  on_store(commands::kStoreLength,
           [](Target& t, const Json&) -> Result<Json> { return Json(t.store->length()); });
  on_store(commands::kStoreReload, [](Target& t, const Json&) -> Result<Json> {
    // A failed read is answered as an error, with the map untouched.
    TRY(t.store->reload());
    return null();
  });

  // The one call that touches the disk: it is written on the worker and answered from there.
  dispatcher.add(commands::kStoreSave, [this, target, post](const Json& args, Reply reply) {
    auto found = target(args);
    if (!found) return reply(found.error());
    // The callback only posts; the reply runs wherever `post` runs its tasks, which for the GTK
    // shell is the window's thread. It captures copies of `post`, `reply` and the status, because
    // this handler may have returned by then.
    save_on_worker(found->id, [post, reply = std::move(reply)](Status saved) {
      post([reply, saved] { saved ? reply(null()) : reply(saved.error()); });
    });
  });
}

}  // namespace vantrell::store
