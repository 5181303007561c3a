/*
 * Tests the three vault commands, store, get and delete, first for their answers and then for the
 * threads they run on. The fixture's tests call them through a Vault helper over a MemoryBackend
 * and compare the answer as text, also looking into the backend for the stored bytes and the
 * number of calls it received. The dispatch tests register the commands on a CallDispatcher with
 * two ways to post a task, one to a worker and one to the window's queue. They show that arguments
 * are checked during dispatch, the store is used on the worker, and answers wait for the window.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/commands.h"
#include "lib/serial_worker.h"
#include "vault/backend_memory.h"
#include "vault/vault_commands.h"
#include "vault_test_support.h"

namespace vantrell::vault {
namespace {

using test_support::json_text;
using test_support::Vault;
using ::testing::HasSubstr;

constexpr std::string_view kEmail = "jane@clinic.example";
// The target name the commands derive from kEmail. Tests that put a blob into the backend by hand
// must use it, or vault.get would not find the entry.
constexpr std::string_view kTarget = "jane@clinic.example.co.vantrell.uploader";
// The limit is applied to bytes of UTF-8, although the text speaks of chars.
const std::string kUserTooLong =
    "rejected: Attribute 'user' is longer than platform limit of 513 chars";
// The 2560 here are bytes, which is 1280 UTF-16 code units of two bytes.
const std::string kTokenTooLong =
    "rejected: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
// The answer for a stored blob that is not valid UTF-16, in spite of the encoding its text names.
const std::string kNotUtf16 = "rejected: Data is not UTF-8 encoded";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// An e-mail address of exactly `bytes` bytes of UTF-8, most of them in two-byte characters, so
// that counting characters instead of bytes would let a long one through.
std::string email_of_bytes(std::size_t bytes) {
  // The domain takes 10 bytes. For 513, 503 / 2 gives 251 two-byte characters, or 502 bytes, and
  // one "a" fills the odd byte; for 514, 252 of them fit with no filler. The argument must be at
  // least 10, because the unsigned subtraction would wrap around below that.
  const std::string domain = "@c.example";
  std::string email = repeat("é", (bytes - domain.size()) / 2);
  email += repeat("a", bytes - domain.size() - email.size());
  return email + domain;
}

// gtest makes a new fixture for each test, so every test starts with an empty store. The test and
// the vault share the same backend, which lets a test prepare or inspect entries behind the
// commands' back.
class VaultCommands : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
  Vault vault{backend};
};

TEST_F(VaultCommands, TheEntryIsAGenericCredentialNamedAfterTheEmailAsGiven) {
  const std::string email = " Jane@Clinic.example ";  // neither trimmed nor lower-cased
  ASSERT_EQ(vault.store(email, "abc"), "null");
  auto stored = backend->find(email + ".co.vantrell.uploader", kCredTypeGeneric);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->target_name, " Jane@Clinic.example .co.vantrell.uploader");
  EXPECT_EQ(stored->user_name, email);
  // Plain numbers instead of the named constants, so a change to a constant's value would be
  // noticed here.
  EXPECT_EQ(stored->type, 1u);
  EXPECT_EQ(stored->persist, 3u);
  EXPECT_EQ(stored->target_alias, "");
  EXPECT_FALSE(stored->comment.empty());
  EXPECT_LE(stored->comment.size(), 256u);
  // "abc" as UTF-16 with the low byte first, with neither a byte order mark nor a terminating
  // zero.
  EXPECT_EQ(std::vector<std::uint8_t>(stored->blob.begin(), stored->blob.end()),
            (std::vector<std::uint8_t>{0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
}

TEST_F(VaultCommands, StoreReadReplaceAndDelete) {
  EXPECT_EQ(vault.get(kEmail), "null") << "never stored";
  EXPECT_EQ(vault.remove(kEmail), "null") << "nothing to delete";

  EXPECT_EQ(vault.store(kEmail, "first"), "null");
  EXPECT_EQ(vault.store(kEmail, "second"), "null");
  // One entry after two stores shows that the second replaced the first and did not add to it.
  EXPECT_EQ(backend->size(), 1u);
  EXPECT_EQ(vault.get(kEmail), json_text("second"));
  EXPECT_EQ(vault.get("someone@clinic.example"), "null");

  EXPECT_EQ(vault.remove(kEmail), "null");
  EXPECT_EQ(vault.get(kEmail), "null");
  EXPECT_EQ(backend->size(), 0u);
}

TEST_F(VaultCommands, TextOutsideAsciiRoundTrips) {
  // Mixes characters that take one UTF-16 code unit with an emoji that takes two, so the
  // conversion has to be right in both directions.
  const std::string token = "tök€n-😀-終";
  ASSERT_EQ(vault.store("名前@clinic.example", token), "null");
  EXPECT_EQ(vault.get("名前@clinic.example"), json_text(token));
}

TEST_F(VaultCommands, EmailLimitIsCheckedInBytesByAllThreeCommandsBeforeTheStore) {
  const std::string fits = email_of_bytes(513);
  const std::string too_long = email_of_bytes(514);
  ASSERT_EQ(fits.size(), 513u);
  ASSERT_EQ(too_long.size(), 514u);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
  // characters. The 514 bytes hold 252 two-byte characters and 10 plain ones, 262 in all.
  const auto characters =
      std::count_if(too_long.begin(), too_long.end(), [](char c) { return (c & 0xC0) != 0x80; });
  ASSERT_LT(characters, 514) << "a count of characters would let it through";

  EXPECT_EQ(vault.store(fits, "t"), "null");
  EXPECT_EQ(vault.get(fits), json_text("t"));
  EXPECT_EQ(vault.remove(fits), "null");

  // Taken after the successful calls above, so any later difference comes from the rejected ones.
  const int calls = backend->calls();
  EXPECT_EQ(vault.store(too_long, "t"), kUserTooLong);
  EXPECT_EQ(vault.get(too_long), kUserTooLong);
  EXPECT_EQ(vault.remove(too_long), kUserTooLong);
  // Both arguments are too long here, and the answer has to be the one about the user.
  EXPECT_EQ(vault.store(too_long, repeat("a", 1281)), kUserTooLong) << "the entry is checked first";
  EXPECT_EQ(backend->calls(), calls) << "the store is not called after a failed check";
}

TEST_F(VaultCommands, TokenLimitCountsUtf16CodeUnits) {
  struct Row {
    std::string token;
    bool fits;
    const char* reason;
  };
  // The rows sit on both sides of 1280 code units. Counting UTF-8 bytes would wrongly refuse the
  // row of euro signs, and counting characters would wrongly accept the last row, where 641
  // characters make 1282 units.
  const std::vector<Row> rows = {
      {repeat("a", 1280), true, "exactly 1,280 code units"},
      {repeat("a", 1281), false, "one code unit more"},
      {repeat("a", 1278) + "😀", true, "a character outside the BMP counts twice: 1,280"},
      {repeat("a", 1279) + "😀", false, "a character outside the BMP counts twice: 1,281"},
      {repeat("€", 1280), true, "3,840 bytes of UTF-8 but 1,280 code units"},
      {repeat("😀", 641), false, "1,282 code units in 641 characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    const std::uint8_t before[] = {0x6F, 0x00};  // "o"
    // Resets the entry for each row, so a refused token can be told from a stored one by reading
    // it back.
    backend->put(kTarget, kCredTypeGeneric, before);
    const int calls = backend->calls();

    const std::string stored = vault.store(kEmail, row.token);
    if (row.fits) {
      EXPECT_EQ(stored, "null");
      EXPECT_EQ(vault.get(kEmail), json_text(row.token));
    } else {
      EXPECT_EQ(stored, kTokenTooLong);
      // Has to come before the get below, which calls the backend itself and would change the
      // count.
      EXPECT_EQ(backend->calls(), calls) << "nothing is written after a failed check";
      EXPECT_EQ(vault.get(kEmail), json_text("o")) << "the entry keeps what it held";
    }
  }
}

TEST_F(VaultCommands, StoredBlobsThatAreNotUtf16FailToDecode) {
  struct Row {
    std::vector<std::uint8_t> blob;
    std::string expected;
    const char* reason;
  };
  // Code units are read with the low byte first, so 0x3D, 0xD8 is 0xD83D, a high surrogate, and
  // 0x00, 0xDE is 0xDE00, a low one. Together they give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600,
  // the emoji. An empty blob is a valid empty token and must not read as "null", which means no
  // entry.
  const std::vector<Row> rows = {
      {{0x61, 0x00, 0x62}, kNotUtf16, "odd byte count"},
      {{0x61}, kNotUtf16, "a single byte"},
      {{0x3D, 0xD8}, kNotUtf16, "high surrogate at the end"},
      {{0x3D, 0xD8, 0x61, 0x00}, kNotUtf16, "high surrogate before a plain unit"},
      {{0x00, 0xDE, 0x61, 0x00}, kNotUtf16, "low surrogate alone"},
      {{0x3D, 0xD8, 0x00, 0xDE}, json_text("😀"), "a surrogate pair"},
      {{}, json_text(""), "empty"},
  };
  for (const Row& row : rows) {
    backend->put(kTarget, kCredTypeGeneric, row.blob);
    EXPECT_EQ(vault.get(kEmail), row.expected) << row.reason;
  }
}

TEST_F(VaultCommands, SystemErrorsMapToMessages) {
  struct Row {
    int code;
    std::optional<std::string> text;  // the backend's own text; the code's text when absent
    // The expected answers of the three commands, in the order the loop below calls them.
    std::string store, get, remove;
  };
  const std::string access = "rejected: Couldn't access platform secure storage: ";
  const std::string failure = "rejected: Platform secure storage failure: ";
  // Code 1168 means not found: get and delete treat it as nothing there and answer "null", while
  // store reports it. Code 1312 gives the access message, and the remaining codes give the failure
  // message. Code 5 has no name in the table of texts, so its number is shown. Where the backend
  // supplies a text of its own, as in the last two rows, that text replaces the one for the code.
  const std::vector<Row> rows = {
      {1168, {}, "rejected: No matching entry found in secure storage", "null", "null"},
      {1312,
       {},
       access + "Windows ERROR_NO_SUCH_LOGON_SESSION",
       access + "Windows ERROR_NO_SUCH_LOGON_SESSION",
       access + "Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87,
       {},
       failure + "Windows ERROR_INVALID_PARAMETER",
       failure + "Windows ERROR_INVALID_PARAMETER",
       failure + "Windows ERROR_INVALID_PARAMETER"},
      {1004,
       {},
       failure + "Windows ERROR_INVALID_FLAGS",
       failure + "Windows ERROR_INVALID_FLAGS",
       failure + "Windows ERROR_INVALID_FLAGS"},
      {2202,
       {},
       failure + "Windows ERROR_BAD_USERNAME",
       failure + "Windows ERROR_BAD_USERNAME",
       failure + "Windows ERROR_BAD_USERNAME"},
      {5,
       {},
       failure + "Windows error code 5",
       failure + "Windows error code 5",
       failure + "Windows error code 5"},
      {1312, "Cannot autolaunch D-Bus without X11 $DISPLAY",
       access + "Cannot autolaunch D-Bus without X11 $DISPLAY",
       access + "Cannot autolaunch D-Bus without X11 $DISPLAY",
       access + "Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {31, "No such secret item at path: /", failure + "No such secret item at path: /",
       failure + "No such secret item at path: /", failure + "No such secret item at path: /"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    backend->fail_with(row.code, row.text);
    EXPECT_EQ(vault.store(kEmail, "t"), row.store);
    EXPECT_EQ(vault.get(kEmail), row.get);
    EXPECT_EQ(vault.remove(kEmail), row.remove);
  }
  // Checked directly because no answer above contains this text: store has its own sentence for
  // the code, and the other two commands answer "null".
  EXPECT_EQ(windows_error_text(1168), "Windows ERROR_NOT_FOUND");
}

TEST_F(VaultCommands, MissingOrNonStringArgumentsAreRefusedWithoutTouchingTheStore) {
  struct Row {
    std::string_view command;
    Json args;
    // The argument the answer has to name, which is the bad one and not merely the first.
    std::string_view argument;
  };
  // The rows cover an absent argument, values of another type, null among them, and a key in the
  // wrong case: "Email" does not count as "email".
  const std::vector<Row> rows = {
      {commands::kStoreCredentials, {{"email", kEmail}}, "token"},
      {commands::kStoreCredentials, {{"token", "t"}}, "email"},
      {commands::kStoreCredentials, {{"email", kEmail}, {"token", 5}}, "token"},
      {commands::kStoreCredentials, {{"email", nullptr}, {"token", "t"}}, "email"},
      {commands::kStoreCredentials, {{"Email", kEmail}, {"token", "t"}}, "email"},
      {commands::kGetCredentials, Json::object(), "email"},
      {commands::kGetCredentials, {{"email", {"a", "b"}}}, "email"},
      {commands::kDeleteCredentials, {{"email", 1}}, "email"},
      {commands::kDeleteCredentials, {{"email", {{"nested", kEmail}}}}, "email"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    const std::string answer = vault.call(row.command, row.args);
    EXPECT_THAT(answer, HasSubstr("rejected: "));
    EXPECT_THAT(answer, HasSubstr(std::string(row.argument)));
    EXPECT_THAT(answer, HasSubstr(std::string(row.command)));
  }
  EXPECT_EQ(backend->calls(), 0);
}

// The window's thread only checks arguments: the store is called on the worker, and the answer
// comes back through the window's queue, not from the worker.
TEST(VaultDispatch, TheStoreIsCalledAwayFromTheDispatcherAndAnswersOnItsQueue) {
  auto backend = std::make_shared<MemoryBackend>();
  // Plain queues stand in for the two threads. Nothing runs until the test takes the tasks out, so
  // each stage can be checked by itself.
  std::deque<Task> worker, window;
  CallDispatcher dispatcher;
  register_vault_commands(
      dispatcher, backend, [&](Task task) { worker.push_back(std::move(task)); },
      [&](Task task) { window.push_back(std::move(task)); });

  std::vector<std::string> answers;
  const auto reply = [&](Result<Json> result) { answers.push_back(test_support::outcome(result)); };
  dispatcher.dispatch(commands::kStoreCredentials, R"({"email":"a@b.c","token":"t"})", reply);
  dispatcher.dispatch(commands::kGetCredentials, R"({"email":"a@b.c"})", reply);
  // Sent last but answered first: its arguments are refused during dispatch, so it goes to neither
  // queue and its reply runs at once.
  dispatcher.dispatch(commands::kGetCredentials, R"({})", reply);

  EXPECT_EQ(answers, std::vector<std::string>{"rejected: invalid args `email` for command "
                                              "`get_credentials`: expected a string"});
  EXPECT_EQ(backend->calls(), 0);
  // Only the two valid calls became work for the store.
  ASSERT_EQ(worker.size(), 2u);

  // Running the tasks in the order they were queued puts the store before the get, which is why
  // the get later answers "t".
  for (Task& task : worker) task();
  EXPECT_EQ(backend->calls(), 2);
  EXPECT_EQ(answers.size(), 1u) << "no answer is given on the worker";
  // The replies run here. They are added behind the earlier refusal, so the store's answer is at
  // index 1 and the get's at index 2.
  for (Task& task : window) task();
  EXPECT_EQ(answers[1], "null");
  EXPECT_EQ(answers[2], json_text("t"));
}

// A backend that holds every call until the test lets it go, and notes the thread it ran on.
class HeldBackend final : public CredentialBackend {
 public:
  // A shared future stays ready once its promise is set, so a single set_value lets the held call
  // and all later ones through.
  explicit HeldBackend(std::shared_future<void> go) : go_(std::move(go)) {}
  Status write(const Credential& credential) override {
    hold();
    return inner_.write(credential);
  }
  Result<SecretBytes> read(std::string_view target, std::uint32_t type) override {
    hold();
    return inner_.read(target, type);
  }
  Status remove(std::string_view target, std::uint32_t type) override {
    hold();
    return inner_.remove(target, type);
  }
  // Filled without a lock, because the calls come one after another on the worker. A test may read
  // it once all its calls have finished.
  std::vector<std::thread::id> threads;

 private:
  // Waits before noting the thread and before touching the inner store, so a held call has had no
  // effect yet.
  void hold() {
    go_.wait();
    threads.push_back(std::this_thread::get_id());
  }
  std::shared_future<void> go_;
  MemoryBackend inner_;
};

TEST(VaultDispatch, TheWorkerRunsCallsInOrderWhileTheDispatcherReturnsAtOnce) {
  std::promise<void> go;
  auto backend = std::make_shared<HeldBackend>(go.get_future().share());
  auto worker = SerialWorker::start();
  ASSERT_TRUE(worker);

  // The test's thread plays the window: replies are queued for it.
  std::mutex mutex;
  // Signalled for each queued reply, so the test can sleep until all three have arrived.
  std::condition_variable posted;
  std::deque<Task> window;
  CallDispatcher dispatcher;
  register_vault_commands(
      dispatcher, backend, [&worker](Task task) { (*worker)->post(std::move(task)); },
      [&](Task task) {
        // This function runs on the worker while the test's thread reads the same queue, hence the
        // lock.
        std::lock_guard guard(mutex);
        window.push_back(std::move(task));
        posted.notify_all();
      });

  std::vector<std::string> answers;
  const auto reply = [&](Result<Json> result) { answers.push_back(test_support::outcome(result)); };
  dispatcher.dispatch(commands::kStoreCredentials, R"({"email":"a@b.c","token":"one"})", reply);
  dispatcher.dispatch(commands::kStoreCredentials, R"({"email":"a@b.c","token":"two"})", reply);
  dispatcher.dispatch(commands::kGetCredentials, R"({"email":"A@B.C"})", reply);
  // Getting here at all shows that dispatch does not wait for the store, since the first call
  // cannot finish before go is set.
  EXPECT_TRUE(answers.empty()) << "every call is still held in the store";

  go.set_value();
  std::unique_lock lock(mutex);
  // The predicate is checked before sleeping, so replies posted before this line are not missed.
  // The 30 seconds only bound a failing run.
  ASSERT_TRUE(posted.wait_for(lock, std::chrono::seconds(30), [&] { return window.size() == 3; }));
  for (Task& task : window) task();
  // The value "two" proves the order: both stores ran as dispatched and the get came after them.
  // It also found the entry under an e-mail in another case.
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", json_text("two")}));
  ASSERT_EQ(backend->threads.size(), 3u);
  // The replies ran on the test's thread, but the store was used on another one.
  EXPECT_NE(backend->threads[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace vantrell::vault
