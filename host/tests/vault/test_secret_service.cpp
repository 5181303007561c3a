// The Secret Service backend against a real gnome-keyring-daemon on a private session bus.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "private_session_bus.h"
#include "vault/backend_secret_service.h"
#include "vault/cookie_key.h"
#include "vault_test_support.h"

namespace vantrell::vault {
namespace {

using test_support::json_text;
using test_support::Vault;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantrell::test_support::PrivateSessionBus;

// Fields not set here keep the defaults of Credential. The target is used exactly as given, so a
// test that wants the commands to find the entry has to add the suffix itself.
Credential credential(std::string target_name, std::string user_name,
                      std::span<const std::uint8_t> blob) {
  Credential credential;
  credential.target_name = std::move(target_name);
  credential.user_name = std::move(user_name);
  credential.blob = blob;
  return credential;
}

const std::string kAccessFailure = "rejected: Couldn't access platform secure storage: ";

// gtest builds the fixture before it calls SetUp, so the backend is made while the keyring for
// this test is not running yet. SetUp gives each test an empty keyring. The backend must stay
// declared before the vault that is built from it.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { PrivateSessionBus::get().start_keyring(); }
  void TearDown() override { PrivateSessionBus::get().stop_keyring(); }

  std::shared_ptr<CredentialBackend> backend = make_secret_service_backend();
  Vault vault{backend};
};

// The commands answer "null" both for a successful store or delete and for a read that finds
// nothing, so each change is confirmed by a later read.
TEST_F(SecretService, StoreReadReplaceAndDeleteThroughTheCommands) {
  EXPECT_EQ(vault.get("jane@clinic.example"), "null");
  EXPECT_EQ(vault.remove("jane@clinic.example"), "null");

  EXPECT_EQ(vault.store("jane@clinic.example", "first"), "null");
  EXPECT_EQ(vault.store("jane@clinic.example", "sécond-😀"), "null");
  EXPECT_EQ(vault.store("other@clinic.example", "other"), "null");
  EXPECT_EQ(vault.get("jane@clinic.example"), json_text("sécond-😀"));
  EXPECT_EQ(vault.get("other@clinic.example"), json_text("other"));

  EXPECT_EQ(vault.remove("jane@clinic.example"), "null");
  EXPECT_EQ(vault.get("jane@clinic.example"), "null");
  EXPECT_EQ(vault.get("other@clinic.example"), json_text("other"));
}

TEST_F(SecretService, TargetNamesMatchWithoutRegardToCase) {
  ASSERT_EQ(vault.store("Jane@Clinic.example", "token-1"), "null");
  EXPECT_EQ(vault.get("jane@clinic.example"), json_text("token-1"));
  EXPECT_EQ(vault.get("JANE@CLINIC.EXAMPLE"), json_text("token-1"));

  // Written again in another case, it is still the one credential.
  ASSERT_EQ(vault.store("jane@clinic.example", "token-2"), "null");
  EXPECT_EQ(vault.get("Jane@Clinic.example"), json_text("token-2"));
  EXPECT_EQ(vault.remove("JANE@clinic.example"), "null");
  EXPECT_EQ(vault.get("Jane@Clinic.example"), "null");
  EXPECT_EQ(vault.get("jane@clinic.example"), "null");
}

TEST_F(SecretService, TheSecretIsTheBlobsExactBytes) {
  // Bytes that are not text at all, and the largest token blob, come back unchanged.
  std::vector<std::uint8_t> bytes(2560);
  // Because 7 is odd, the products modulo 256 run through every byte value, for example 37 * 7 =
  // 259, stored as 3. The size of 2560 bytes equals 1280 UTF-16 code units, the longest token the
  // store command accepts.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Puts a zero inside the data, between 28 and 42, where code that treats the secret as a C
  // string would cut it off.
  bytes[5] = 0;
  ASSERT_TRUE(backend->write(credential("raw.co.vantrell.uploader", "raw", bytes)));
  auto read = backend->read("RAW.co.vantrell.uploader", kCredTypeGeneric);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()), bytes);

  // A blob of an odd length, as another program might write, fails to decode.
  const std::uint8_t odd[] = {0x61, 0x00, 0x62};
  // The target is the e-mail plus the suffix, just as the commands build it, so vault.get finds
  // this entry. Three bytes cannot be split into two-byte code units.
  ASSERT_TRUE(backend->write(
      credential("odd@clinic.example.co.vantrell.uploader", "odd@clinic.example", odd)));
  EXPECT_EQ(vault.get("odd@clinic.example"), "rejected: Data is not UTF-8 encoded");
}

TEST_F(SecretService, ALockedCollectionThatStaysLockedIsAnAccessFailure) {
  // Stored while the collection is unlocked, so the read after the lock has a real entry to miss.
  // An answer of "null" there would tell the page that no token exists.
  ASSERT_EQ(vault.store("jane@clinic.example", "token"), "null");
  PrivateSessionBus::get().lock_login_collection();

  // The keyring's prompt cannot be shown here, so the unlock is dismissed: the entry must not look
  // missing, and nothing may be written or removed.
  for (const std::string& answer :
       {vault.get("jane@clinic.example"), vault.store("jane@clinic.example", "other"),
        vault.remove("jane@clinic.example")}) {
    EXPECT_THAT(answer, StartsWith(kAccessFailure));
    EXPECT_THAT(answer, HasSubstr("locked"));
  }
}

TEST(SecretServiceUnavailable, NoServiceOnTheBusIsAnAccessFailureWithItsOwnText) {
  // A plain TEST has no fixture to prepare the bus. This call starts it if needed, which also sets
  // the session bus address, and makes sure no keyring is running on it.
  PrivateSessionBus::get().stop_keyring();
  Vault vault(make_secret_service_backend());
  // The braced list runs all three commands, in the order written, before the first answer is
  // checked.
  for (const std::string& answer :
       {vault.get("jane@clinic.example"), vault.store("jane@clinic.example", "t"),
        vault.remove("jane@clinic.example")}) {
    EXPECT_THAT(answer, StartsWith(kAccessFailure));
    // The name of the absent service has to reach the answer, which tells this failure apart from
    // a locked collection.
    EXPECT_THAT(answer, HasSubstr("org.freedesktop.secrets"));
  }
}

// A connection that owns the Secret Service's name and never answers anything.
class SilentService {
 public:
  SilentService() {
    GError* error = nullptr;
    // Opens a separate connection instead of the shared one from g_bus_get_sync, so the filter
    // below cannot swallow messages meant for other users of that one. The message bus flag makes
    // GIO say Hello to the bus and receive a unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateSessionBus::get().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Installed before the name is requested. Otherwise a call arriving in between would get GIO's
    // automatic error reply, and the service would not be silent.
    g_dbus_connection_add_filter(connection_, &SilentService::swallow, nullptr, nullptr);
    // With flags 0 the bus would merely queue this connection behind a current owner, so the
    // keyring has to be off the bus before this object is made.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) throw std::runtime_error(error->message);
    g_variant_unref(reply);
  }
  // Leaving the bus makes it fail every call still waiting for an answer.
  ~SilentService() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  // Runs on GIO's worker thread. A filter owns the message it is given: returning null drops it,
  // and then the filter must release it. Replies and outgoing messages pass through, which the
  // RequestName call above depends on.
  static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
};

TEST(SecretServiceUnavailable, AServiceThatDoesNotAnswerFailsAtTheTimeLimit) {
  PrivateSessionBus::get().stop_keyring();
  SilentService silent;
  // A short limit keeps the test quick. The exact figure appears in the expected text, so changing
  // it here means changing both messages below.
  Vault vault(make_secret_service_backend(std::chrono::milliseconds(300)));
  EXPECT_EQ(vault.get("jane@clinic.example"),
            kAccessFailure + "The Secret Service did not answer within 300 ms");
  EXPECT_EQ(vault.store("jane@clinic.example", "t"),
            kAccessFailure + "The Secret Service did not answer within 300 ms");
}

TEST_F(SecretService, TheCookieKeyIsMadeOnceAndKeptApartFromTheTokens) {
  ASSERT_EQ(vault.store("jane@clinic.example", "token"), "null");
  // Where earlier versions kept it: moved out of the page's reach with its bytes.
  std::vector<std::uint8_t> legacy(kCookieKeySize, 0x5A);
  // Written straight through the backend, since the legacy target is the one the commands form
  // from the e-mail "cookie-key". The check after it proves that, and gives the final "null" its
  // meaning: the entry was readable and then moved.
  ASSERT_TRUE(
      backend->write(credential(std::string(kLegacyCookieKeyTarget), "cookie key", legacy)));
  ASSERT_NE(vault.get("cookie-key"), "null") << "the old place is within the page's reach";
  auto first = load_or_create_cookie_key(*backend);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(std::ranges::equal(*first, legacy));
  // A second backend stands for the next run of the program, so the key has to come from the
  // keyring and not from anything the first backend remembers.
  auto again = load_or_create_cookie_key(*make_secret_service_backend());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(std::ranges::equal(*first, *again));
  EXPECT_EQ(vault.get("jane@clinic.example"), json_text("token"));
  EXPECT_EQ(vault.get("cookie-key"), "null") << "the key is out of the page's reach";
}

}  // namespace
}  // namespace vantrell::vault
