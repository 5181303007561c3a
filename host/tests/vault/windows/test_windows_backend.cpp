// The vault on the Windows Credential Manager, run under Wine. GoogleTest is not packaged for
// MinGW, so this is a plain program: each case reports itself, and the last line is the count.
// windows.h first: wincred.h needs its types.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../windows_check.h"
#include "lib/commands.h"
#include "lib/serial_worker.h"
#include "vault/credential_backend.h"
#include "vault/vault_commands.h"

namespace {

using namespace vantrell;
using namespace vantrell::vault;

using windows_check::describe;

// Overload that lets CHECK_EQ print a credential blob when a comparison fails: the bytes 0x61,
// 0x00 come out as "61 00 ".
std::string describe(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Room for two hex digits, the space and the terminating NUL that snprintf writes.
  char hex[4];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x ", b);
    text += hex;
  }
  return text;
}
// Catches the numeric types the cases compare, such as DWORD and std::size_t. Strings and byte
// vectors match a non-template overload equally well, and that one wins over the template.
template <typename T>
std::string describe(const T& value) {
  return std::to_string(value);
}

// What the interface receives, as one text: the JSON value, or "rejected: " and the message.
std::string outcome(const Result<Json>& result) {
  return result ? result.value().dump() : "rejected: " + result.error().message;
}
std::string json_text(std::string_view text) { return Json(text).dump(); }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The limit of 2560 counts bytes of UTF-16, although the message says chars: 1,281 ASCII
// characters need 2,562 bytes and get this refusal.
const std::string kTokenTooLong =
    "rejected: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The record as the Credential Manager holds it, read with the system's own call.
struct Record {
  // Stays false when the read fails, so a case can tell a missing entry from one with empty
  // fields.
  bool found = false;
  DWORD type = 0, persist = 0;
  std::wstring target, user, alias;
  bool has_comment = false;
  std::vector<std::uint8_t> blob;
};

// Reads past the backend, so that a mistake the backend makes the same way in writing and reading
// still shows. All fields are copied out before CredFree, because the pointers in the returned
// structure refer to memory it releases.
Record read_record(const wchar_t* target) {
  Record record;
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &raw)) return record;
  record.found = true;
  record.type = raw->Type;
  record.persist = raw->Persist;
  // A string field may be null, and building a std::wstring from a null pointer is undefined,
  // hence the fallback to an empty string here and below.
  record.target = raw->TargetName ? raw->TargetName : L"";
  record.user = raw->UserName ? raw->UserName : L"";
  record.alias = raw->TargetAlias ? raw->TargetAlias : L"";
  record.has_comment = raw->Comment != nullptr && raw->Comment[0] != L'\0';
  // CredentialBlobSize is in bytes and the blob has no terminator to look for, so the size alone
  // sets the range.
  record.blob.assign(raw->CredentialBlob, raw->CredentialBlob + raw->CredentialBlobSize);
  CredFree(raw);
  return record;
}

void round_trip_and_record(CredentialBackend& backend) {
  CHECK_EQ(outcome(store_credentials(backend, "Jane@Clinic.example", "abc")), "null");
  CHECK_EQ(outcome(get_credentials(backend, "Jane@Clinic.example")), json_text("abc"));

  // The target is the address as typed, followed by ".co.vantrell.uploader"; the user field
  // checked below holds the address alone.
  const Record record = read_record(L"Jane@Clinic.example.co.vantrell.uploader");
  CHECK(record.found);
  // "abc" as UTF-16 little-endian, two bytes a character, with no byte order mark and no trailing
  // NUL.
  CHECK_EQ(record.blob, (std::vector<std::uint8_t>{0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
  CHECK_EQ(record.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  CHECK_EQ(record.persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  CHECK(record.target == L"Jane@Clinic.example.co.vantrell.uploader");
  CHECK(record.user == L"Jane@Clinic.example");
  CHECK(record.alias.empty());
  CHECK(record.has_comment);

  // Overwrites the first token under the same address. The text mixes characters of one, two,
  // three and four UTF-8 bytes, the last of which becomes a surrogate pair in UTF-16, so both
  // directions of the conversion are exercised.
  CHECK_EQ(outcome(store_credentials(backend, "Jane@Clinic.example", "t\u00f6k\u20acn-\U0001F600")),
           "null");
  CHECK_EQ(outcome(get_credentials(backend, "Jane@Clinic.example")),
           json_text("t\u00f6k\u20acn-\U0001F600"));
  CHECK_EQ(outcome(delete_credentials(backend, "Jane@Clinic.example")), "null");
}

void lookup_in_another_case(CredentialBackend& backend) {
  CHECK_EQ(outcome(store_credentials(backend, "Jane@Clinic.example", "token")), "null");
  CHECK_EQ(outcome(get_credentials(backend, "jane@clinic.example")), json_text("token"));
  // Storing under a third spelling must replace the existing entry, not add one beside it: the
  // next read, in the first spelling, gets "second".
  CHECK_EQ(outcome(store_credentials(backend, "JANE@clinic.example", "second")), "null");
  CHECK_EQ(outcome(get_credentials(backend, "Jane@Clinic.example")), json_text("second"));
  CHECK_EQ(outcome(delete_credentials(backend, "jane@CLINIC.example")), "null");
  // A null after a single delete confirms that the spellings shared one entry.
  CHECK_EQ(outcome(get_credentials(backend, "Jane@Clinic.example")), "null");
}

void missing_entries_are_null(CredentialBackend& backend) {
  CHECK_EQ(outcome(get_credentials(backend, "nobody@clinic.example")), "null");
  // Deleting what is not there counts as success, so a caller need not look first.
  CHECK_EQ(outcome(delete_credentials(backend, "nobody@clinic.example")), "null");
}

void token_length_limit(CredentialBackend& backend) {
  const std::string email = "limit@clinic.example";
  struct Row {
    std::string token;
    std::string expected;
  };
  // The rows sit on either side of 1,280 UTF-16 code units. The emoji takes two, so 1,278 + 2 =
  // 1,280 fits and 1,279 + 2 = 1,281 does not, though that token has only 1,280 characters.
  const std::vector<Row> rows = {
      {repeat("a", 1280), "null"},
      {repeat("a", 1281), kTokenTooLong},
      {repeat("a", 1278) + "\U0001F600", "null"},
      {repeat("a", 1279) + "\U0001F600", kTokenTooLong},
  };
  for (const Row& row : rows) {
    CHECK_EQ(outcome(store_credentials(backend, email, row.token)), row.expected);
    // Only accepted tokens are read back. Each accepted row fills the blob to exactly 1,280 × 2 =
    // 2,560 bytes.
    if (row.expected == "null") {
      CHECK_EQ(outcome(get_credentials(backend, email)), json_text(row.token));
      CHECK_EQ(read_record(L"limit@clinic.example.co.vantrell.uploader").blob.size(),
               std::size_t{2560});
    }
  }
  CHECK_EQ(outcome(delete_credentials(backend, email)), "null");
}

// Wine keeps credentials under registry keys named after the target, which caps target names
// near 245 characters, far below Windows' 32,767; a 513-byte address makes a 534-byte target. So
// here the 513-byte address is shown to pass the check (the Credential Manager is asked and finds
// nothing), and the memory and Secret Service tests show it stored.
void user_length_limit(CredentialBackend& backend) {
  // "@c.example" is 10 bytes, so 503 + 10 gives 513, the longest address accepted; one more "a"
  // makes 514.
  const std::string fits = repeat("a", 503) + "@c.example";
  const std::string too_long = fits + "a";
  const std::string refused =
      "rejected: Attribute 'user' is longer than platform limit of 513 chars";
  CHECK_EQ(fits.size(), std::size_t{513});
  CHECK_EQ(outcome(get_credentials(backend, fits)), "null");
  CHECK_EQ(outcome(delete_credentials(backend, fits)), "null");
  // The store may still fail under Wine because of the long target name, so the case asks only
  // that the failure is not the length refusal.
  CHECK(outcome(store_credentials(backend, fits, "t")) != refused);
  CHECK_EQ(outcome(store_credentials(backend, too_long, "t")), refused);
  // Reading and deleting apply the same limit as storing, so an address that is too long gives an
  // error here and not the null of a missing entry.
  CHECK_EQ(outcome(get_credentials(backend, too_long)), refused);
  CHECK_EQ(outcome(delete_credentials(backend, too_long)), refused);
}

void odd_blob_written_by_another_program(CredentialBackend& backend) {
  // Writable arrays, since the name fields of CREDENTIALW are pointers to non-const characters.
  wchar_t target[] = L"odd@clinic.example.co.vantrell.uploader";
  wchar_t user[] = L"odd@clinic.example";
  // One whole UTF-16 unit and half of another. It is written with CredWriteW directly because the
  // backend encodes tokens in whole units.
  BYTE blob[] = {0x61, 0x00, 0x62};
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  record.TargetName = target;
  record.UserName = user;
  record.CredentialBlob = blob;
  record.CredentialBlobSize = sizeof blob;
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  CHECK(CredWriteW(&record, 0));
  CHECK_EQ(outcome(get_credentials(backend, "odd@clinic.example")),
           "rejected: Data is not UTF-8 encoded");
  // Removal does not depend on decoding the value, so an unreadable entry can still be cleared.
  CHECK_EQ(outcome(delete_credentials(backend, "odd@clinic.example")), "null");
}

// Through the dispatcher, as the host calls the commands: the store runs on the vault's worker
// thread and the answers come back on the caller's queue.
void commands_through_the_worker(CredentialBackend&) {
  auto worker = SerialWorker::start();
  CHECK(worker.ok());
  // CHECK records a failure but does not leave the function, so the worker must be tested again
  // before it is dereferenced.
  if (!worker) return;
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<Task> window;
  CallDispatcher dispatcher;
  // Builds a backend of its own, because the commands take shared ownership; the parameter is
  // there only to fit the case table. The first executor posts to the worker, the second queues
  // answers for this thread.
  register_vault_commands(
      dispatcher, std::shared_ptr<CredentialBackend>(make_platform_backend()),
      [&worker](Task task) { (*worker)->post(std::move(task)); },
      [&](Task task) {
        // Runs on the worker thread while the case waits below, hence the lock around the queue.
        std::lock_guard guard(mutex);
        window.push_back(std::move(task));
        posted.notify_all();
      });
  // Needs no lock: the replies run on this thread, either inside dispatch or when the queued tasks
  // are run below.
  std::vector<std::string> answers;
  const auto reply = [&](Result<Json> result) { answers.push_back(outcome(result)); };
  dispatcher.dispatch(commands::kStoreCredentials, R"({"email":"w@b.c","token":"abc"})", reply);
  dispatcher.dispatch(commands::kGetCredentials, R"({"email":"W@B.C"})", reply);
  dispatcher.dispatch(commands::kDeleteCredentials, R"({"email":"w@b.c"})", reply);
  // The number 7 is refused while the arguments are parsed, so this call never reaches the worker
  // and adds nothing to the queue.
  dispatcher.dispatch(commands::kGetCredentials, R"({"email":7})", reply);
  {
    std::unique_lock lock(mutex);
    // Three tasks, not four, because the refused call was answered directly. The time limit turns
    // a lost answer into a failed check and not a hang.
    CHECK(posted.wait_for(lock, std::chrono::seconds(30), [&] { return window.size() == 3; }));
  }
  for (Task& task : window) task();
  CHECK_EQ(answers.size(), std::size_t{4});
  // Guards the indexing below, as a failed size check does not stop the case.
  if (answers.size() == 4) {
    // The refused call was sent last but comes first, having skipped the queue. rfind with
    // position 0 tests for a prefix, leaving the rest of the message open.
    CHECK(answers[0].rfind("rejected: invalid args `email`", 0) == 0);
    CHECK_EQ(answers[1], "null");
    // The worker keeps the order of dispatch: the read sees the stored token, under another case
    // of the address, before the delete removes it.
    CHECK_EQ(answers[2], json_text("abc"));
    CHECK_EQ(answers[3], "null");
  }
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    void (*run)(CredentialBackend&);
  };
  const Case cases[] = {
      {"round trip, and the record as written", round_trip_and_record},
      {"lookup in another case finds the entry", lookup_in_another_case},
      {"a missing entry is null", missing_entries_are_null},
      {"token limit: 1,280 code units, a non-BMP character counts twice", token_length_limit},
      {"user limit: 513 bytes for all three commands", user_length_limit},
      {"a blob with an odd byte count does not decode", odd_blob_written_by_another_program},
      {"commands through the dispatcher and the worker", commands_through_the_worker},
  };
  // The cases run in table order on one backend and one credential store, so an entry left behind
  // by one is visible to those after it.
  auto backend = make_platform_backend();
  return windows_check::run_cases(cases, *backend);
}
