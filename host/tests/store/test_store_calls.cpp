/*
 * Drives the store service through its command interface, sending a command name with JSON
 * arguments and checking the JSON value or the exact refusal text that comes back. Opening a store
 * yields a numeric id, and the later commands pass it as rid to reach that store. Changes are made
 * in memory first and reach the disk through an explicit save or a delayed autosave, so some tests
 * rewrite the file behind the store's back or wait past the delay to see which write happened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "../support/dispatched_call.h"
#include "lib/commands.h"
#include "store/store_service.h"
#include "store_test_support.h"

namespace vantrell::store {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The store calls as the interface makes them: a name and a JSON object of arguments, answered
// with a JSON value or a text message, possibly later and from another thread.
class StoreCalls : public ::testing::Test {
 protected:
  // The second argument runs any task it is given at once on the calling thread, so the tests need
  // no worker thread or event loop for it.
  StoreCalls() {
    service_.register_calls(dispatcher_, [](std::function<void()> task) { task(); });
  }

  // Returns the refusal as a value, for tests that inspect its message; ok() gives the plain JSON
  // for calls that are expected to succeed.
  Result<Json> call(std::string_view name, const Json& args) {
    return test_support::dispatched_call(dispatcher_, name, args);
  }
  Json ok(std::string_view name, const Json& args) {
    return test_support::dispatched_ok(dispatcher_, name, args);
  }

  // The order of these members matters. service_ is built from the path of folder_, so the folder
  // must come first, and destruction runs backwards: the dispatcher goes before the service its
  // calls were registered from, and the folder goes last.
  TempFolder folder_;
  StoreService service_{folder_.path()};
  CallDispatcher dispatcher_;
};

// The steps form one sequence on one store, so moving or removing a step changes what later ones
// expect.
TEST_F(StoreCalls, EveryOperationOfTheInterface) {
  write_text(folder_ / "settings.json", R"({"email": "ada@clinic.example"})");
  const Json rid =
      ok("store_open", {{"name", "settings.json"}, {"defaults", {{"theme", "light"}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // Opening the name again answers with the same id, whereas asking for a name that was never
  // opened gives null and opens nothing.
  EXPECT_EQ(ok("store_open", {{"name", "settings.json"}}), rid);
  EXPECT_EQ(ok("store_get_open", {{"name", "settings.json"}}), rid);
  EXPECT_EQ(ok("store_get_open", {{"name", "other.json"}}), Json(nullptr));

  // A found value comes wrapped in an object, because a bare null already means that the key is
  // absent. A stored null is therefore {"value": null}.
  EXPECT_EQ(ok("store_get", {{"rid", rid}, {"key", "email"}}),
            Json({{"value", "ada@clinic.example"}}));
  EXPECT_EQ(ok("store_get", {{"rid", rid}, {"key", "absent"}}), Json(nullptr));
  EXPECT_EQ(ok("store_set", {{"rid", rid}, {"key", "nothing"}, {"value", nullptr}}), Json(nullptr));
  EXPECT_EQ(ok("store_get", {{"rid", rid}, {"key", "nothing"}}), Json({{"value", nullptr}}));
  EXPECT_EQ(ok("store_has", {{"rid", rid}, {"key", "nothing"}}), Json(true));
  EXPECT_EQ(ok("store_has", {{"rid", rid}, {"key", "absent"}}), Json(false));
  // The three keys have three origins: email from the file, theme from the defaults and nothing
  // from the set above. The lists that follow come in key order, not in the order of insertion.
  EXPECT_EQ(ok("store_length", {{"rid", rid}}), Json(3));
  EXPECT_EQ(ok("store_keys", {{"rid", rid}}), Json({"email", "nothing", "theme"}));
  EXPECT_EQ(ok("store_values", {{"rid", rid}}), Json({"ada@clinic.example", nullptr, "light"}));
  EXPECT_EQ(
      ok("store_entries", {{"rid", rid}}),
      Json::parse(R"([["email", "ada@clinic.example"], ["nothing", null], ["theme", "light"]])"));

  EXPECT_EQ(ok("store_delete", {{"rid", rid}, {"key", "nothing"}}), Json(true));
  EXPECT_EQ(ok("store_delete", {{"rid", rid}, {"key", "nothing"}}), Json(false));
  EXPECT_EQ(ok("store_save", {{"rid", rid}}), Json(nullptr));
  EXPECT_EQ(Json::parse(read_text(folder_ / "settings.json")),
            Json({{"email", "ada@clinic.example"}, {"theme", "light"}}));

  // The save has to come before this. It drops the delayed write of the earlier changes, which
  // could otherwise replace this text before the reload reads it.
  write_text(folder_ / "settings.json", R"({"email": "bob@clinic.example"})");
  EXPECT_EQ(ok("store_reload", {{"rid", rid}}), Json(nullptr));
  EXPECT_EQ(ok("store_get", {{"rid", rid}, {"key", "email"}}),
            Json({{"value", "bob@clinic.example"}}));

  EXPECT_EQ(ok("store_reset", {{"rid", rid}}), Json(nullptr));
  EXPECT_EQ(ok("store_entries", {{"rid", rid}}), Json::parse(R"([["theme", "light"]])"));
  EXPECT_EQ(ok("store_clear", {{"rid", rid}}), Json(nullptr));
  EXPECT_EQ(ok("store_length", {{"rid", rid}}), Json(0));
}

// A delayed write left waiting after a save would write the store again later, over the file as
// someone else left it since.
TEST_F(StoreCalls, ASaveLeavesNoDelayedWriteBehind) {
  const Json rid = ok("store_open", {{"name", "s.json"}});
  ok("store_set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("store_save", {{"rid", rid}});
  write_text(folder_ / "s.json", R"({"a": 2})");
  // Waits well past the moment when the write scheduled by the set would have run. Had it survived
  // the save, the file would hold 1 again instead of 2.
  std::this_thread::sleep_for(StoreService::kAutosaveDelay * 3);
  EXPECT_EQ(Json::parse(read_text(folder_ / "s.json")), Json({{"a", 2}}));
}

TEST_F(StoreCalls, RefusalsAreTextThatSaysWhatIsWrong) {
  // Gives the cases about a bad key or value a store that exists, so their messages concern that
  // argument and not an unknown id. An id of the right type that names no store, such as 999, is a
  // different refusal from the string "1", which is not converted to a number.
  const Json rid = ok("store_open", {{"name", "s.json"}});
  const struct {
    std::string_view command;
    Json args;
    const char* message;
  } cases[] = {
      {"store_open",
       {{"name", "../s.json"}},
       R"(invalid store name "../s.json": a path separator is not allowed)"},
      {"store_open",
       {{"name", "/tmp/s.json"}},
       R"(invalid store name "/tmp/s.json": an absolute path is not allowed)"},
      {"store_open", Json::object(), "invalid args `name`: missing or of the wrong type"},
      {"store_open",
       {{"name", "t.json"}, {"defaults", {1, 2}}},
       "invalid args `defaults`: expected an object"},
      {"store_open",
       {{"name", "t.json"}, {"autosave", "yes"}},
       "invalid args `autosave`: expected true or false"},
      {"store_get", {{"rid", 999}, {"key", "k"}}, "store 999 not found"},
      {"store_save", {{"rid", 999}}, "store 999 not found"},
      {"store_get",
       {{"rid", "1"}, {"key", "k"}},
       "invalid args `rid`: missing or of the wrong type"},
      {"store_get", {{"rid", rid}}, "invalid args `key`: missing or of the wrong type"},
      {"store_set",
       {{"rid", rid}, {"key", 5}, {"value", 1}},
       "invalid args `key`: missing or of the wrong type"},
      {"store_set",
       {{"rid", rid}, {"key", "k"}},
       "invalid args `value`: missing or of the wrong type"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error().message, c.message) << c.command << " " << c.args.dump();
  }
  // A refused open leaves no store behind.
  EXPECT_EQ(ok("store_get_open", {{"name", "t.json"}}), Json(nullptr));
}

TEST_F(StoreCalls, ChangesAreWrittenByTheAutosaveAndReadsAreNot) {
  const Json rid = ok("store_open", {{"name", "s.json"}});
  const auto store = service_.store(rid.get<StoreId>());
  for (const char* command : {"store_get", "store_has", "store_keys", "store_length"}) {
    // The same arguments serve all four reads; store_keys and store_length are simply sent a key
    // they have no use for.
    ok(command, {{"rid", rid}, {"key", "k"}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(store->saves(), 0u);

  // After the delete the store is already empty, and it has no defaults, so the clear and the
  // reset change nothing. They are still expected to cause a write.
  const struct {
    const char* command;
    Json extra;
  } changes[] = {
      {"store_set", {{"key", "k"}, {"value", 1}}},
      {"store_delete", {{"key", "k"}}},
      {"store_clear", Json::object()},
      {"store_reset", Json::object()},
  };
  for (const auto& change : changes) {
    const auto before = store->saves();
    Json args = change.extra;
    args["rid"] = rid;
    ok(change.command, args);
    // Waiting for the write before the next change keeps the four from being merged into one, so
    // the count goes up by one each time, from 0 to 4.
    EXPECT_TRUE(testing::eventually([&] { return store->saves() == before + 1; }))
        << change.command;
  }
}

}  // namespace
}  // namespace vantrell::store
