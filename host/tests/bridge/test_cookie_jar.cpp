/*
 * Tests the encrypted cookie file on its own, then the bridge that uses it, against a loopback
 * server that records what reaches it. The file tests save lines, change the file or the key, and
 * load again. The bridge tests usually request /login to fill the jar, then read the Cookie header
 * of the server's last recorded request to learn what the bridge held. A restart is played by
 * destroying one bridge and creating another on the same path, so state crosses over through the
 * file alone. Files live in a temporary folder declared ahead of the server and bridge, which
 * therefore outlives them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bridge/cookie_jar.h"
#include "bridge/http_bridge.h"
#include "bridge_test_support.h"
#include "loopback_server.h"

namespace vantrell::bridge {
namespace {

namespace fs = std::filesystem;
using test_support::Collector;
using test_support::Exchange;
using test_support::LoopbackServer;
using test_support::Outcome;
using test_support::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The mask drops the file-type bits that stat puts in the same word: a regular file's 0100600
// becomes 0600. A path that cannot be examined gives 0, which matches none of the modes expected
// below, so a missing file fails the check.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Reads the bytes unchanged, as ciphertext needs. A file that cannot be opened gives an empty
// string, so a check that some text is absent would pass on a missing file too.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed by the
// end of the statement and the next line can read the result.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Bytes count up from the seed: key_of(1) is 1, 2, 3 and so on, key_of(2) is 2, 3, 4. Two
// different seeds thus give keys that differ in every byte.
CookieKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, CookieKey::kSize> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return CookieKey(bytes);
}

// Used both by the bridges made below and by the tests that open the file directly, so either side
// can read what the other wrote.
const CookieKey kKey = key_of(1);

// Sets no key and no pending flag; the two makers below add one or the other, and differ in
// nothing else.
Config config_for(const fs::path& jar) {
  Config config;
  config.allow_list = AllowList::for_service("https://vantrell.co").value();
  config.origin = "vantrell://localhost";
  config.cookie_jar_path = jar.string();
  return config;
}

// With std::nullopt the bridge has no key and is not told to expect one: it starts at once with a
// jar that lives in memory.
std::unique_ptr<HttpBridge> make_bridge(const fs::path& jar, std::optional<CookieKey> key = kKey) {
  Config config = config_for(jar);
  config.cookie_key = std::move(key);
  auto bridge = HttpBridge::create(std::move(config));
  if (!bridge) ADD_FAILURE() << bridge.error().message;
  return std::move(bridge.value());
}

// A bridge whose key is still on its way from the credential store.
std::unique_ptr<HttpBridge> make_bridge_awaiting_key(const fs::path& jar) {
  // Network requests on this bridge are held until open_cookie_jar is called, with a key or with
  // std::nullopt.
  Config config = config_for(jar);
  config.cookie_key_pending = true;
  auto bridge = HttpBridge::create(std::move(config));
  if (!bridge) ADD_FAILURE() << bridge.error().message;
  return std::move(bridge.value());
}

// Blocks until the request has ended, so the caller may look at the server's last recorded request
// or at the jar file straight afterwards.
Outcome fetch(HttpBridge& bridge, std::string url, std::vector<Header> headers = {}) {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  Collector collector;
  auto id = bridge.send(std::move(request), collector.handlers());
  EXPECT_TRUE(id);
  return collector.finish();
}

// Sets cookies on /login and answers everything else plainly; every Cookie header is recorded.
LoopbackServer cookie_server() {
  // The server can be neither copied nor moved. Returning it as an unnamed value builds it
  // directly in the caller's variable, so it must not be stored in a local first.
  return LoopbackServer([](Exchange& exchange) {
    if (exchange.request().target == "/login") {
      exchange.respond(200, "OK",
                       {{"Set-Cookie", "sid=abc123; Max-Age=3600; Path=/; HttpOnly"},
                        {"Set-Cookie", "theme=dark; Max-Age=3600; Path=/"}},
                       "{}");
    } else if (exchange.request().target == "/odd-paths") {
      // Paths that do not start with "/": curl keeps them as they came.
      exchange.respond(200, "OK",
                       {{"Set-Cookie", "sid=abc123; Max-Age=3600; Path=/"},
                        {"Set-Cookie", "odd=1; Max-Age=3600; Path=x"},
                        {"Set-Cookie", "empty=1; Max-Age=3600; Path="}},
                       "{}");
    } else {
      exchange.respond(200, "OK", {}, "");
    }
  });
}

// Seven fields separated by tabs: domain, subdomain flag, path, secure flag, expiry in Unix
// seconds, name and value. The expiry lies far ahead because curl would drop an expired cookie and
// the bridge tests expect this one to be sent.
const char* const kValidLine = "localhost\tFALSE\t/\tFALSE\t4102444800\tsaved\tyes";

// The check is about the shape of a line, not whether the cookie is still current: an expiry of 0
// or -1 passes, while a missing field, a wrong flag or a control character does not.
TEST(CookieJarFile, RecognisesNetscapeLines) {
  struct Row {
    std::string line;
    bool valid;
    const char* reason;
  };
  // The second row starts with "#" yet is a cookie: "#HttpOnly_" is a prefix of the domain field,
  // not a comment. Its empty value still counts as the seventh field because the tab before it is
  // there.
  const std::vector<Row> rows = {
      {kValidLine, true, "plain cookie"},
      {"#HttpOnly_.vantrell.co\tTRUE\t/api\tTRUE\t0\tsid\t", true,
       "HttpOnly, session, empty value"},
      {"localhost\tFALSE\t/\tFALSE\t-1\tn\tv", true, "negative expiry"},
      {"localhost\tFALSE\t/\tFALSE\t1\tn", false, "six fields"},
      {"localhost\tFALSE\t/\tFALSE\t1\tn\tv\textra", false, "eight fields"},
      {"localhost\tyes\t/\tFALSE\t1\tn\tv", false, "flag not TRUE/FALSE"},
      {"localhost\tFALSE\tpath\tFALSE\t1\tn\tv", false, "path without a slash"},
      {"localhost\tFALSE\t/\tFALSE\tsoon\tn\tv", false, "expiry not a number"},
      {"\tFALSE\t/\tFALSE\t1\tn\tv", false, "no domain"},
      {"local host\tFALSE\t/\tFALSE\t1\tn\tv", false, "space in the domain"},
      {"localhost\tFALSE\t/\tFALSE\t1\tn\tv\x01", false, "control character"},
      {"localhost FALSE / FALSE 1 n v", false, "spaces for tabs"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CookieJarFile::is_cookie_line(row.line), row.valid) << row.reason;
  }
}

TEST(CookieJarFile, TheFileHoldsNoCookieInTheClear) {
  TempDir dir;
  const fs::path path = dir.path() / ".cookies";
  auto file = CookieJarFile::at(path.string(), kKey);
  // The HttpOnly prefix makes this line begin like a comment, so the loads below also prove that
  // it is not skipped as one.
  const std::string line = "#HttpOnly_.vantrell.co\tTRUE\t/\tTRUE\t0\tsid\tsecret-session-value";
  ASSERT_TRUE(file.save({line}));

  const std::string stored = read_file(path);
  EXPECT_THAT(stored, Not(HasSubstr("secret-session-value")));
  EXPECT_THAT(stored, Not(HasSubstr("vantrell.co")));
  EXPECT_THAT(file.load(), ElementsAre(line));

  // The same line under the same key must still give different bytes. Reusing a nonce with one key
  // would break the protection that this kind of encryption gives.
  ASSERT_TRUE(file.save({line}));
  EXPECT_NE(read_file(path), stored) << "every save has a fresh nonce";
  EXPECT_THAT(file.load(), ElementsAre(line));
}

// Loading reports no error for a bad file; it returns no lines, and the caller carries on with an
// empty jar.
TEST(CookieJarFile, AFileThatDoesNotDecryptOrParseIsAnEmptyJar) {
  TempDir dir;
  const fs::path path = dir.path() / ".cookies";
  auto file = CookieJarFile::at(path.string(), kKey);
  ASSERT_TRUE(file.save({kValidLine}));
  const std::string good = read_file(path);
  ASSERT_THAT(file.load(), ElementsAre(kValidLine)) << "the untouched file reads back";

  // Flips the lowest bit of one byte and leaves the length alone, so a size check cannot be what
  // refuses the file.
  const auto flipped = [&](std::size_t at) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    return damaged;
  };
  struct Row {
    std::string contents;
    const char* reason;
  };
  // The file is 8 bytes of magic, 12 of nonce, the encrypted text and 16 of tag. Here the text is
  // 28 + 44 + 1 = 73 bytes and the file 109, so offset 10 falls in the nonce, 54 in the text and
  // 108 in the tag. Cutting at 20 leaves just the magic and the nonce.
  const std::vector<Row> rows = {
      {flipped(0), "a bit of the magic"},
      {flipped(10), "a bit of the nonce"},
      {flipped(good.size() / 2), "a bit of the cookies"},
      {flipped(good.size() - 1), "a bit of the tag"},
      {good.substr(0, good.size() - 1), "cut short by one byte"},
      {good.substr(0, 20), "cut short before the tag"},
      {good + "x", "one byte too many"},
      {"", "empty"},
      {std::string("# Netscape HTTP Cookie File\n") + kValidLine + "\n", "cookies in the clear"},
      {std::string("\x00\xff\xfe garbage", 11), "garbage"},
  };
  for (const Row& row : rows) {
    write_file(path, row.contents);
    EXPECT_THAT(file.load(), IsEmpty()) << row.reason;
  }

  // The undamaged bytes go back first, so that the key is the one thing that differs.
  write_file(path, good);
  EXPECT_THAT(CookieJarFile::at(path.string(), key_of(2)).load(), IsEmpty()) << "another key";
}

TEST(CookieJarFile, LoadSkipsCommentsBlankLinesAndLinesItCannotUse) {
  TempDir dir;
  const fs::path path = dir.path() / ".cookies";
  auto file = CookieJarFile::at(path.string(), kKey);

  // The second entry holds spaces and a carriage return, which must count as blank, as an empty
  // line does.
  ASSERT_TRUE(file.save({"", "  \r", "# a comment", kValidLine}));
  EXPECT_THAT(file.load(), ElementsAre(kValidLine));

  // One line has no tabs and the other has a path without a slash. Both are left out without
  // costing the good line beside them.
  ASSERT_TRUE(
      file.save({kValidLine, "this is not a cookie", "localhost\tFALSE\tx\tFALSE\t0\ta\tb"}));
  EXPECT_THAT(file.load(), ElementsAre(kValidLine));

  // Larger than any jar: not read, and the jar starts afresh.
  write_file(path, std::string((16 << 20) + 1, 'x'));
  EXPECT_THAT(file.load(), IsEmpty());

  // A first start has no file yet, so a missing one must be as harmless as an unreadable one.
  fs::remove(path);
  EXPECT_THAT(file.load(), IsEmpty()) << "missing file";
  fs::create_directory(path);
  EXPECT_THAT(file.load(), IsEmpty()) << "unreadable: a folder in its place";
}

TEST(CookieJarFile, AJarIsWrittenOnlyWhenItsFileIsSmallEnoughToBeReadAgain) {
  TempDir dir;
  const fs::path path = dir.path() / ".cookies";
  auto file = CookieJarFile::at(path.string(), kKey);
  constexpr std::size_t kLimit = 16 << 20;  // the largest file the loader reads
  // The file holds the magic, the nonce and the tag around the text, which is the header
  // comment and one line with its newline.
  const std::size_t around =
      8 + 12 + 16 + std::string_view("# Netscape HTTP Cookie File\n").size() + 1;
  // Pads the cookie's value until the whole file has the wanted size. The surroundings take 8 + 12
  // + 16 + 28 + 1 = 65 bytes and the fields before the value 39, so a file of 16777216 bytes needs
  // a value of 16777112.
  const auto line_filling = [&](std::size_t file_size) {
    const std::string head = "localhost\tFALSE\t/\tFALSE\t4102444800\tbig\t";
    return head + std::string(file_size - around - head.size(), 'v');
  };

  const std::string largest = line_filling(kLimit);
  ASSERT_TRUE(file.save({largest}));
  // Holds because the encrypted text is as long as the plain text. If the file layout changes,
  // this fails and the sum above has to follow.
  EXPECT_EQ(fs::file_size(path), kLimit);
  EXPECT_THAT(file.load(), ElementsAre(largest)) << "a file of exactly the limit reads back";

  // Puts a small jar in place, so that the refused save below has something it could have
  // destroyed.
  ASSERT_TRUE(file.save({kValidLine}));
  // One byte more would be written and then never read: the saved session would be lost at the
  // next start while the save reported success.
  auto saved = file.save({line_filling(kLimit + 1)});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, HasSubstr("too large"));
  EXPECT_THAT(file.load(), ElementsAre(kValidLine)) << "the jar kept before stays";
}

TEST(CookieJarFile, SaveReplacesTheFileOwnerOnlyAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path folder = dir.path() / "local" / "co.vantrell.uploader";
  const fs::path path = folder / ".cookies";
  // Opening the jar is enough to create the missing folders; the modes are checked before anything
  // is saved.
  auto file = CookieJarFile::at(path.string(), kKey);
  EXPECT_EQ(mode_of(folder), 0700u) << "missing folders are created owner-only";
  EXPECT_EQ(mode_of(dir.path() / "local"), 0700u);

  // A file that others can read stands in the way. The save must end with mode 0600, not with the
  // mode of the file it replaces.
  write_file(path, "old contents\n");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(file.save({kValidLine}));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_THAT(file.load(), ElementsAre(kValidLine));
  EXPECT_THAT(read_file(path), Not(HasSubstr("old contents")));
  std::vector<fs::path> entries(fs::directory_iterator(folder), {});
  EXPECT_THAT(entries, ElementsAre(path)) << "no temporary file left over";
}

TEST(CookieJarFile, SaveReportsAFolderItCannotWriteTo) {
  TempDir dir;
  const fs::path blocker = dir.path() / "file";
  write_file(blocker, "x");
  // The parent of the jar is a regular file, so no folder can be made there. Opening still yields
  // an object, and the failure shows up in the result of the save, with the path in its message.
  auto file = CookieJarFile::at((blocker / ".cookies").string(), kKey);
  auto saved = file.save({kValidLine});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, HasSubstr(".cookies"));
}

TEST(BridgeCookies, TheSessionSurvivesARestartWithoutItsCookieOnDisk) {
  TempDir dir;
  const fs::path folder = dir.path() / "co.vantrell.uploader";
  const fs::path jar = folder / ".cookies";
  LoopbackServer server = cookie_server();
  {
    // This bridge is gone at the end of the block, before the next one opens the same file.
    auto bridge = make_bridge(jar);
    Outcome login = fetch(*bridge, server.url("/login"));
    ASSERT_TRUE(login.head) << login.head_error.value_or("");
    // The jar keeps the cookies, but the caller still receives both Set-Cookie headers unchanged
    // and as separate entries.
    EXPECT_THAT(login.head->headers,
                Contains(Header{"Set-Cookie", "sid=abc123; Max-Age=3600; Path=/; HttpOnly"}));
    EXPECT_THAT(login.head->headers,
                Contains(Header{"Set-Cookie", "theme=dark; Max-Age=3600; Path=/"}));

    // Written as soon as the transfer that changed the cookies has ended, encrypted.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(jar), 0600u);
    const std::string stored = read_file(jar);
    // Without this the two checks below would pass on a file that was never written.
    EXPECT_FALSE(stored.empty());
    EXPECT_THAT(stored, Not(HasSubstr("abc123")));
    EXPECT_THAT(stored, Not(HasSubstr("dark")));

    ASSERT_TRUE(fetch(*bridge, server.url("/same-run")).head);
    // One element in the list means exactly one Cookie header, which must carry both cookies;
    // their order is left open.
    EXPECT_THAT(server.requests().back().values("Cookie"),
                ElementsAre(::testing::AllOf(HasSubstr("sid=abc123"), HasSubstr("theme=dark"))));
  }
  auto restarted = make_bridge(jar);
  ASSERT_TRUE(fetch(*restarted, server.url("/next-run")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"),
              ElementsAre(::testing::AllOf(HasSubstr("sid=abc123"), HasSubstr("theme=dark"))));
  restarted.reset();

  // Under another key (the credential store lost the old one) the jar starts empty.
  auto rekeyed = make_bridge(jar, key_of(2));
  ASSERT_TRUE(fetch(*rekeyed, server.url("/other-key")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), IsEmpty());
}

// The configuration still names a jar path, so the absent key alone is what keeps the disk
// untouched.
TEST(BridgeCookies, WithoutAKeyTheJarLivesInMemoryAndNothingIsWritten) {
  TempDir dir;
  const fs::path folder = dir.path() / "co.vantrell.uploader";
  const fs::path jar = folder / ".cookies";
  LoopbackServer server = cookie_server();
  {
    auto bridge = make_bridge(jar, std::nullopt);
    ASSERT_TRUE(fetch(*bridge, server.url("/login")).head);
    ASSERT_TRUE(fetch(*bridge, server.url("/same-run")).head);
    EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre(HasSubstr("sid=abc123")));
    // An explicit flush must not write either, even though the jar holds cookies by now.
    bridge->flush_cookies();
  }
  EXPECT_FALSE(fs::exists(folder)) << "no file, not even its folder";

  auto restarted = make_bridge(jar, std::nullopt);
  ASSERT_TRUE(fetch(*restarted, server.url("/next-run")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), IsEmpty());
}

TEST(BridgeCookies, PageCookieAndOriginAreReplacedByTheJarAndOurOrigin) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  auto bridge = make_bridge(dir.path() / ".cookies");

  // With the jar still empty, a Cookie header arriving at the server could come from nowhere but
  // the caller.
  ASSERT_TRUE(fetch(*bridge, server.url("/plain"),
                    {{"Cookie", "forged=1"}, {"Origin", "https://evil.example"}})
                  .head);
  EXPECT_THAT(server.requests().back().values("Cookie"), IsEmpty()) << "empty jar: no Cookie";
  EXPECT_THAT(server.requests().back().values("Origin"), ElementsAre("vantrell://localhost"));

  ASSERT_TRUE(fetch(*bridge, server.url("/login")).head);
  // The lower-case name shows that the caller's header is recognised whatever its case. The jar is
  // filled now, so the forged value must be replaced, not joined to the real one.
  ASSERT_TRUE(fetch(*bridge, server.url("/plain"), {{"cookie", "forged=1"}}).head);
  auto cookies = server.requests().back().values("Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_THAT(cookies[0], HasSubstr("sid=abc123"));
  EXPECT_THAT(cookies[0], Not(HasSubstr("forged")));
}

TEST(BridgeCookies, MalformedOrUnreadableJarStartsEmpty) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  const fs::path jar = dir.path() / ".cookies";
  auto file = CookieJarFile::at(jar.string(), kKey);

  // The same good line alone is loaded, so the refusals below are the damage's doing.
  ASSERT_TRUE(file.save({kValidLine}));
  // The bridge is a temporary that lives until the end of this statement, so it is gone before the
  // file is changed for the next step.
  ASSERT_TRUE(fetch(*make_bridge(jar), server.url("/good")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre("saved=yes"));

  ASSERT_TRUE(file.save({kValidLine, "{\"not\": \"cookies\"}"}));
  ASSERT_TRUE(fetch(*make_bridge(jar), server.url("/malformed")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre("saved=yes"))
      << "a line that cannot be used is left out, not the jar";

  // A line that would be valid once decrypted is refused as it stands: there is no fallback to
  // reading plain text.
  write_file(jar, std::string(kValidLine) + "\n");
  ASSERT_TRUE(fetch(*make_bridge(jar), server.url("/in-the-clear")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), IsEmpty());

  // The folder blocks the jar both when it is read at the start and when the cookies set by /login
  // are to be saved. Neither may fail the bridge or the request.
  const fs::path folder_jar = dir.path() / "folder-in-the-way";
  fs::create_directory(folder_jar);
  auto bridge = make_bridge(folder_jar);
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(fetch(*bridge, server.url("/login")).head) << "requests work without a jar file";
}

// A server that sets a cookie with an odd path must not cost the user every cookie on the next
// start (the writer once kept what the loader then refused, and the loader dropped the file).
TEST(BridgeCookies, ACookieWithAnOddPathDoesNotLoseTheJar) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  const fs::path jar = dir.path() / ".cookies";
  ASSERT_TRUE(fetch(*make_bridge(jar), server.url("/odd-paths")).head);
  // The exact match shows that neither oddly scoped cookie is sent. The second round shows that
  // the first one left a jar that can still be read.
  for (int run = 0; run < 2; ++run) {
    auto bridge = make_bridge(jar);
    ASSERT_TRUE(fetch(*bridge, server.url("/next")).head);
    EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre("sid=abc123")) << run;
  }
}

// The key is read from a credential store that may be locked or slow, after the window opens.
// A request sent meanwhile must wait for the jar, or it would go out without the saved session.
TEST(BridgeCookies, RequestsSentBeforeTheKeyArrivesWaitForTheJar) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  const fs::path jar = dir.path() / ".cookies";
  ASSERT_TRUE(fetch(*make_bridge(jar), server.url("/login")).head);
  // Counted after the login, so any growth before the key arrives would mean that a held request
  // got out.
  const std::size_t before = server.requests().size();

  auto bridge = make_bridge_awaiting_key(jar);
  Collector early;
  Request request;
  request.url = server.url("/early");
  ASSERT_TRUE(bridge->send(std::move(request), early.handlers()));
  // This request is sent second but finishes first. Waiting for it also gives the early one time
  // to reach the server, had it not been held.
  Collector local;
  Request data_url;
  data_url.url = "data:text/plain,no-jar-needed";
  ASSERT_TRUE(bridge->send(std::move(data_url), local.handlers()));
  EXPECT_EQ(local.finish().body, "no-jar-needed") << "a data: URL needs no jar and does not wait";
  EXPECT_FALSE(early.finished());
  EXPECT_EQ(server.requests().size(), before) << "nothing reached the network before the key";

  bridge->open_cookie_jar(kKey);
  Outcome outcome = early.finish();
  ASSERT_TRUE(outcome.head) << outcome.head_error.value_or("");
  EXPECT_EQ(server.requests().back().target, "/early");
  EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre(HasSubstr("sid=abc123")));

  // If this key replaced the first, the file would not decrypt under it and the next request would
  // carry no Cookie header.
  bridge->open_cookie_jar(key_of(2));
  ASSERT_TRUE(fetch(*bridge, server.url("/later")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre(HasSubstr("sid=abc123")))
      << "only the first key counts";
}

TEST(BridgeCookies, WhenNoKeyComesTheWaitingRequestsGoWithAJarInMemory) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  const fs::path jar = dir.path() / "co.vantrell.uploader" / ".cookies";
  auto bridge = make_bridge_awaiting_key(jar);
  Collector early;
  Request request;
  request.url = server.url("/login");
  ASSERT_TRUE(bridge->send(std::move(request), early.handlers()));

  // An empty answer releases the waiting requests just as a key does; otherwise they would hang
  // whenever the credential store has nothing to give.
  bridge->open_cookie_jar(std::nullopt);
  ASSERT_TRUE(early.finish().head);
  ASSERT_TRUE(fetch(*bridge, server.url("/same-run")).head);
  EXPECT_THAT(server.requests().back().values("Cookie"), ElementsAre(HasSubstr("sid=abc123")));
  bridge->flush_cookies();
  // Destroying the bridge before looking also catches a write made while it shuts down.
  bridge.reset();
  EXPECT_FALSE(fs::exists(jar.parent_path())) << "nothing written without a key";
}

// A held request has no transfer yet, but its handlers must still be told how it ended. Cancelling
// it by id and destroying the bridge both report the same error, and neither lets it reach the
// server.
TEST(BridgeCookies, ARequestWaitingForTheJarCanBeCancelledOrEndsWithTheBridge) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  auto bridge = make_bridge_awaiting_key(dir.path() / ".cookies");
  Collector cancelled;
  Request first;
  first.url = server.url("/first");
  auto id = bridge->send(std::move(first), cancelled.handlers());
  ASSERT_TRUE(id);
  Collector dropped;
  Request second;
  second.url = server.url("/second");
  ASSERT_TRUE(bridge->send(std::move(second), dropped.handlers()));

  bridge->cancel(*id);
  EXPECT_EQ(cancelled.finish().head_error, "request cancelled");
  bridge.reset();
  EXPECT_EQ(dropped.finish().head_error, "request cancelled");
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST(BridgeCookies, FlushWritesTheJarNow) {
  TempDir dir;
  LoopbackServer server = cookie_server();
  const fs::path jar = dir.path() / ".cookies";
  auto bridge = make_bridge(jar);
  ASSERT_TRUE(fetch(*bridge, server.url("/login")).head);
  // The login has already written the file. Removing it makes the flush the only thing that can
  // bring it back, and shows that a flush writes even when no cookie changed since the last save.
  fs::remove(jar);
  bridge->flush_cookies();
  // Name and value are neighbouring fields in the stored line, hence the tab between them.
  EXPECT_THAT(CookieJarFile::at(jar.string(), kKey).load(), Contains(HasSubstr("sid\tabc123")));
  EXPECT_EQ(mode_of(jar), 0600u);
}

}  // namespace
}  // namespace vantrell::bridge
