/*
 * Runs a dbus-daemon and, on demand, a gnome-keyring-daemon as child processes that keep their
 * files in one temporary folder. The first call of get() writes the bus configuration, starts the
 * bus, reads the address it prints, puts that address in this process's environment and opens a
 * GIO connection. start_keyring() and stop_keyring() change the keyring on that bus and return
 * once polling over the same connection shows the change. Failures are thrown as exceptions.
 * Nothing here locks the process ids, so starting, stopping and shutting down must not overlap
 * between threads.
 */
#include "private_session_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrell::test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// The longest wait_for goes on polling, not a fixed delay: a wait ends as soon as its condition
// holds.
constexpr auto kPatience = std::chrono::seconds(20);

// A session bus that listens in a folder of ours and activates nothing.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Throwing also works in the constructor and in functions that return a value, where gtest's
// ASSERT macros cannot be used.
[[noreturn]] void give_up(const std::string& what) {
  throw std::runtime_error("private session bus: " + what);
}

// Runs a program with exactly this environment; its standard input and output are the given
// descriptors (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            int out) {
  // Descriptor 2 gets no action, so what the child writes to standard error shows up beside the
  // test's own output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // Both arrays point into the caller's strings, which outlive the call, and must end with a null
  // pointer because posix_spawnp takes no lengths.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) give_up("cannot start " + argv[0]);
  return pid;
}

// Asks the process to end and blocks until it has, which also reaps it. The early return matters:
// kill() with 0 or -1 would signal a whole group of processes. Setting the id to -1 makes a second
// call harmless.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Tests the condition before looking at the clock, so one that already holds succeeds without
// sleeping. The steady clock keeps the limit unaffected by changes to the system time.
template <typename Condition>
bool wait_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Stops the bus when the tests end, if any test started it.
class StopAtEnd : public ::testing::Environment {
 public:
  // Set once a bus is running. Without it, TearDown's call to get() would start a bus just to stop
  // it in runs where no test needed one.
  static bool started;
  void TearDown() override {
    if (started) PrivateSessionBus::get().shut_down();
  }
};
bool StopAtEnd::started = false;
// Registered during static initialization, before main can run the tests. gtest takes ownership of
// the object.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopAtEnd);

}  // namespace

// The instance is not deleted, so no destructor stops the daemons at exit; shut_down() has to do
// it. If the constructor throws, the next call tries again.
PrivateSessionBus& PrivateSessionBus::get() {
  static PrivateSessionBus* bus = new PrivateSessionBus();
  return *bus;
}

PrivateSessionBus::PrivateSessionBus() {
  // mkdtemp replaces the X characters in place, so afterwards the string holds the name of the
  // folder it made.
  std::string pattern = (fs::temp_directory_path() / "vantrell-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) give_up("mkdtemp failed");
  root_ = pattern;
  const fs::path config = root_ / "bus.conf";
  std::string text = kBusConfig;
  text.replace(text.find("@DIR@"), 5, root_.string());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(config) << text;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) give_up("pipe failed");
  const char* path = std::getenv("PATH");
  // The daemon prints its address on descriptor 1, which is the pipe's write end. This process
  // then closes its own copy; otherwise a daemon that died without printing would leave the read
  // loop below waiting forever.
  bus_pid_ =
      spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
            {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, -1, pipe_fds[1]);
  ::close(pipe_fds[1]);
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  ::close(pipe_fds[0]);
  if (address_.empty()) give_up("dbus-daemon printed no address");

  // Everything in this process that looks for a session bus or a display finds ours or none.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("SECRET_SERVICE_BUS_NAME");
  StopAtEnd::started = true;

  GError* error = nullptr;
  // Has to follow the setenv above, because GIO takes the session bus address from the environment
  // when it first connects.
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection_ == nullptr) give_up(error->message);
  // The bus goes away before the process does; that must not end the process.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

void PrivateSessionBus::start_keyring() {
  stop_keyring();
  // Each start gets a folder of its own, keyring-1, then keyring-2 and so on, so no stored entry
  // carries over from one keyring to the next.
  const fs::path home = root_ / ("keyring-" + std::to_string(++keyrings_started_));
  const fs::path runtime = home / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const char* path = std::getenv("PATH");
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child. If the daemon inherited it, its standard
  // input would not reach end of file when this process closes its copy.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) give_up("pipe failed");
  keyring_pid_ =
      spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            {std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "HOME=" + home.string(),
             "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_DATA_HOME=" + (home / "data").string(),
             "DBUS_SESSION_BUS_ADDRESS=" + address_},
            pipe_fds[0], -1);
  ::close(pipe_fds[0]);
  // The login collection's password is exactly these bytes.
  if (::write(pipe_fds[1], "test", 4) != 4) give_up("cannot hand the keyring its password");
  ::close(pipe_fds[1]);
  if (!wait_for([this] { return default_collection_ready(); })) {
    give_up("gnome-keyring-daemon did not come up");
  }
}

void PrivateSessionBus::stop_keyring() {
  if (keyring_pid_ <= 0) return;
  end_process(keyring_pid_);
  if (!wait_for([this] { return !name_has_owner(kSecretsName); })) {
    give_up("gnome-keyring-daemon did not leave the bus");
  }
}

void PrivateSessionBus::lock_login_collection() {
  GError* error = nullptr;
  // The @ao prefix types the array as object paths, which Lock requires; plain quoted text would
  // be parsed as strings.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new_parsed("(@ao ['/org/freedesktop/secrets/collection/login'],)"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) give_up(std::string("cannot lock: ") + error->message);
  g_variant_unref(reply);
}

// Asks the bus itself, so the question does not need the named service to be running. A failed
// call counts as not owned.
bool PrivateSessionBus::name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Owning the name is not enough, since the daemon may claim it before its collection exists.
// ReadAlias answers "/" while no collection carries the alias.
bool PrivateSessionBus::default_collection_ready() {
  if (!name_has_owner(kSecretsName)) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  // The & in the format lends a pointer into the reply, so the path has to be compared before the
  // reply is released.
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  const bool ready = std::string(path) != "/";
  g_variant_unref(reply);
  return ready;
}

// The keyring ends first, while its bus is still there. The error_code overload keeps a file that
// cannot be removed from throwing during the tests' teardown.
void PrivateSessionBus::shut_down() {
  end_process(keyring_pid_);
  end_process(bus_pid_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

}  // namespace vantrell::test_support
