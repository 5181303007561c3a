#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantrell::test_support {

// A D-Bus session bus of this test process alone, started on first use and stopped when the
// tests end. It activates no services, so no desktop prompt or auto-started keyring can appear,
// and the process's session-bus address points at it, with DISPLAY removed: nothing reaches a
// real user's keyring.
class PrivateSessionBus {
 public:
  static PrivateSessionBus& get();

  // Starts a gnome-keyring-daemon with a new login collection, unlocked, and waits until it
  // serves the default collection.
  void start_keyring();
  void stop_keyring();
  // Locks the login collection, as the desktop does when the screen locks.
  void lock_login_collection();

  GDBusConnection* connection() const { return connection_; }
  const std::string& address() const { return address_; }

  // Stops the keyring and the bus.
  void shut_down();

 private:
  PrivateSessionBus();
  bool name_has_owner(const char* name);
  bool default_collection_ready();

  std::filesystem::path root_;
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  int keyrings_started_ = 0;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace vantrell::test_support
