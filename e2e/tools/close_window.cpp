// Asks the windows of a process to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message to each top-level window whose _NET_WM_PID is the process. For the
// end-to-end tests under Xvfb, where no window manager runs.
//
//   close-window PID
//
// Exit status: 0 when a message went to at least one window; 1 when the process has no window
// that takes the message; 2 for wrong arguments or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool belongs_to(Display* display, Window window, Atom pid_atom, unsigned long pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &data);
  const bool same = status == Success && type == XA_CARDINAL && format == 32 && count == 1 &&
                    *reinterpret_cast<unsigned long*>(data) == pid;
  if (data != nullptr) XFree(data);
  return same;
}

bool takes_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
  bool takes = false;
  for (int i = 0; i < count; ++i) takes = takes || protocols[i] == delete_atom;
  XFree(protocols);
  return takes;
}

// The X server's time now, as a window manager has it from the click on its close button: a
// message stamped CurrentTime would set the window's user time to zero, which toolkits read as
// "never touched by the user".
Time server_time(Display* display) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  const Atom atom = XInternAtom(display, "VANTRELL_TIME", False);
  XChangeProperty(display, window, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  XDestroyWindow(display, window);
  return event.xproperty.time;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close-window PID\n");
    return 2;
  }
  const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close-window: cannot open the display\n");
    return 2;
  }
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols_atom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int sent = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      const Window window = children[i];
      if (!belongs_to(display, window, pid_atom, pid) ||
          !takes_delete(display, window, delete_atom)) {
        continue;
      }
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols_atom;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_atom);
      event.xclient.data.l[1] = static_cast<long>(server_time(display));
      XSendEvent(display, window, False, NoEventMask, &event);
      ++sent;
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  std::printf("sent to %d window(s)\n", sent);
  return sent > 0 ? 0 : 1;
}
