/*
 * Runs a private Xvfb server as a child process and fakes pointer and keyboard input through
 * XTest. The constructor learns the display number through a pipe, and the destructor ends the
 * server. The input functions use GDK's default X display, so GTK must have opened it first; they
 * queue events in Xlib's buffer and flush at the end, without waiting for a window to take them.
 */
#include "x_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vantrell::xtest {

XDisplay::XDisplay() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Xvfb writes the number of the display it chose to this descriptor once it takes connections.
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb goes with the test program, even when a time limit kills the program.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy of the write end left open, a server that fails to start would bring no
  // end-of-file, and the loop below would sit out its timeout.
  close(fds[1]);
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  char c = 0;
  // The 20 seconds apply to each byte. A timeout, end-of-file or error ends the loop just as the
  // newline does; "99\n" gives ":99".
  while (pid_ > 0 && poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XDisplay::~XDisplay() {
  // pid_ is -1 when the pipe or the fork failed, and kill(-1) would signal every process the user
  // may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void click_at(int x, int y) {
  Display* display = gdk_x11_get_default_xdisplay();
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

namespace {

struct Key {
  KeyCode code = 0;
  bool shift = false;
};

// Code 0 means that no key gives the symbol. Shift is needed when the key alone gives another one:
// the key for 'A' gives 'a' unshifted, so shift is true.
Key key_for(Display* display, KeySym symbol) {
  Key key{XKeysymToKeycode(display, symbol), false};
  if (key.code != 0) key.shift = XkbKeycodeToKeysym(display, key.code, 0, 0) != symbol;
  return key;
}

void press(Display* display, KeyCode code, bool down) {
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
}

}  // namespace

namespace {

// "ctrl+l" becomes the codes of Control_L and l, in that order.
std::vector<KeyCode> key_codes(Display* display, std::string_view combination) {
  std::vector<KeyCode> codes;
  while (!combination.empty()) {
    const auto plus = combination.find('+');
    std::string name(combination.substr(0, plus));
    combination = plus == std::string_view::npos ? "" : combination.substr(plus + 1);
    if (name == "ctrl") name = "Control_L";
    if (name == "shift") name = "Shift_L";
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    if (code == 0) std::abort();  // a key name the test got wrong
    codes.push_back(code);
  }
  return codes;
}

}  // namespace

void hold_keys(std::string_view combination) {
  Display* display = gdk_x11_get_default_xdisplay();
  for (const KeyCode code : key_codes(display, combination)) press(display, code, true);
  XFlush(display);
}

void release_keys(std::string_view combination) {
  Display* display = gdk_x11_get_default_xdisplay();
  const std::vector<KeyCode> codes = key_codes(display, combination);
  // The last key pressed goes up first, so in "ctrl+l" Control outlasts l.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) press(display, *it, false);
  XFlush(display);
}

void press_keys(std::string_view combination) {
  hold_keys(combination);
  release_keys(combination);
}

void type_text(std::string_view text) {
  Display* display = gdk_x11_get_default_xdisplay();
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (const char c : text) {
    // Printable ASCII characters are their own keysyms.
    const Key key = key_for(display, static_cast<KeySym>(static_cast<unsigned char>(c)));
    if (key.code == 0) std::abort();  // not on the keyboard map
    if (key.shift) press(display, shift, true);
    press(display, key.code, true);
    press(display, key.code, false);
    if (key.shift) press(display, shift, false);
  }
  XFlush(display);
}

}  // namespace vantrell::xtest
