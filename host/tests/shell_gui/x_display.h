#pragma once

// A private X display for window tests, and the keyboard and pointer of a person on it (XTest).
#include <sys/types.h>

#include <string>
#include <string_view>

// No X headers here: their macros (None, Bool) break GoogleTest's.
namespace vantrell::xtest {

// Xvfb on a display number it picks itself, so test programs can run side by side.
class XDisplay {
 public:
  // Starts Xvfb and waits until it takes connections; empty `display()` if it could not start.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A person's input on GTK's display: the events go through the X server like real ones.
void click_at(int x, int y);
// A combination such as "ctrl+l", "Return" or "Escape" (keysym names joined by '+'), pressed and
// released; or only held down, and later let go.
void press_keys(std::string_view combination);
void hold_keys(std::string_view combination);
void release_keys(std::string_view combination);
// Types printable ASCII text on the server's keyboard map, with Shift where a character needs it.
void type_text(std::string_view text);

}  // namespace vantrell::xtest
