// The host's services as the program makes and ends them: set up by create(), ended by their
// destructor alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../support/temp_folder.h"
#include "channel/host_services.h"
#include "lib/commands.h"
#include "manual_loop.h"
#include "recorded_page.h"

namespace vantrell {
namespace {

constexpr std::string_view kOrigin = "vantrell://localhost";

using test_support::ManualLoop;
using test_support::RecordedPage;

// A home of its own, and no desktop session to reach: the credential store fails at once, as on
// a machine without one, and the cookie jar stays in memory.
struct PrivateHome {
  test_support::TempFolder home{"vantrell-services"};
  PrivateHome() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
  }
};

AppContext context() {
  auto allow_list = AllowList::for_service("https://vantrell.co");
  EXPECT_TRUE(allow_list);
  return AppContext{
      .window = {},
      .grant = PermissionGrant("main", std::string(kOrigin)),
      .allow_list = std::move(allow_list).value(),
      .assets = nullptr,
      .document_url = std::string(kOrigin) + "/index.html",
  };
}

std::shared_ptr<RecordedPage> call(const HostServices& services, std::string_view command,
                                   const Json& args) {
  IncomingCall incoming = test_support::page_call(command, kOrigin, std::nullopt, args);
  auto page = std::make_shared<RecordedPage>();
  services.channel().handle(std::move(incoming), page);
  return page;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostServices, EndingThemWritesEveryStoreWhileTheirWorkersStillHoldTasks) {
  PrivateHome home;
  const AppContext app = context();
  ManualLoop window;
  for (int round = 0; round < 5; ++round) {
    auto services = HostServices::create(
        {.http_bridge = true, .key_value_stores = true, .vault_commands = true}, app,
        window.poster());
    ASSERT_TRUE(services) << services.error().message;
    auto opened = call(**services, commands::kStoreOpen, {{"name", "settings.json"}});
    window.drain();
    ASSERT_EQ(opened->answers.size(), 1u);
    const Json rid = Json::parse(opened->answers[0]);
    auto set = call(**services, commands::kStoreSet,
                    {{"rid", rid}, {"key", "email"}, {"value", "round" + std::to_string(round)}});
    window.drain();
    ASSERT_EQ(set->only_answer(), "null");
    // Work still in the vault's hands (the cookie key, a credential read) as the services end.
    auto read = call(**services, commands::kGetCredentials, {{"email", "a@b.example"}});
    services->reset();
    window.tasks.clear();  // what the window's thread would never run once the loop is over
    EXPECT_NE(read_file(home.home / "config/co.vantrell.uploader/settings.json")
                  .find("round" + std::to_string(round)),
              std::string::npos)
        << "round " << round << ": the store was written on the way out";
  }
}

TEST(HostServices, GrantEveryCommandTheyRegisterAndRefuseAnyOther) {
  PrivateHome home;
  const AppContext app = context();
  ManualLoop window;
  auto stores_only = HostServices::create({.key_value_stores = true}, app, window.poster());
  ASSERT_TRUE(stores_only);
  auto opened = call(**stores_only, commands::kStoreOpen, {{"name", "a.json"}});
  window.drain();
  EXPECT_EQ(opened->only_answer(), "1") << "registered, so granted";
  EXPECT_EQ(
      call(**stores_only, commands::kGetCredentials, {{"email", "a@b.example"}})->only_answer(),
      "refused: command get_credentials not found")
      << "the vault was not registered";
}

}  // namespace
}  // namespace vantrell
