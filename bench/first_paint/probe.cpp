// first-paint-probe: starts a command and prints the milliseconds until the screen shows what its
// window draws.
//
// usage: first-paint-probe [--frames DIR] COMMAND [ARGUMENTS...]
//
// The probe polls the X display in DISPLAY. The command's window is the largest top-level window
// made by a process of its process group (_NET_WM_PID). A window that has just been mapped is
// either empty (under Xvfb without a window manager the black root shows through it) or one
// uniform fill (GTK's background, then the web view's blank page), so neither counts: first paint
// is the first capture in which the command's window, as shown on the screen, holds at least two
// distinct colours, that is something drawn on a background. Text, a border or a spinner all
// qualify. Where a window of another process overlaps the command's (the keyring's unlock prompt),
// the overlap is left out, whichever of the two is on top.
// The time printed runs from just before the fork to the arrival of that capture, so it errs late
// by at most one poll (about kPollGap plus a millisecond).
//
// With --frames DIR, every capture that differs from the one before is written to DIR as a PPM
// file named by its milliseconds, up to and including first paint, with left-out parts in magenta:
// a way to look at what the probe saw. Writing them slows the polls, so such runs are for looking,
// not for timing.
//
// On first paint the command's process group is ended (SIGTERM, then SIGKILL) and waited for.
// Exit status: 0 with "first paint after N ms" on standard output (a line of its own, as what the
// command starts may print there too); 2 when nothing was drawn within kTimeLimit; 3 when the
// command ended before drawing; 1 for any other failure.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTimeLimit = 20s;
constexpr auto kPollGap = 4ms;
constexpr auto kTermGrace = 2s;

// Pixels of the command's window where a window of another process overlaps it.
constexpr std::uint32_t kForeign = 0xff000000;

int x_errors = 0;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};

std::optional<Area> intersection(const Area& a, const Area& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Area{left, top, right - left, bottom - top};
}

// One capture of the command's window as shown: 0xRRGGBB per pixel, row by row, or kForeign.
struct Frame {
  Area area;
  std::vector<std::uint32_t> pixels;
};

// Where the command's window is on the screen, and the parts of it (relative to it) that windows
// of other processes overlap.
struct Target {
  Area area;
  std::vector<Area> foreign;
};

// The process that made a window, as GTK and other toolkits announce it in _NET_WM_PID.
std::optional<pid_t> window_pid(Display* display, Window window) {
  static const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<pid_t> pid;
  if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// Windows of other processes are not the command's even when it caused them: the keyring's unlock
// prompt, for one, is shown by a process the session bus starts. Where such a window overlaps the
// command's, the overlap says nothing about the command's drawing: on top, it hides it; beneath,
// it shows through, as a window just mapped keeps whatever the screen held there until it draws
// (Xvfb has no compositor). GTK also maps tiny helper windows, which the size sets aside.
std::optional<Target> find_command_window(Display* display, pid_t group) {
  const Area screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display))};
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                  &count)) {
    return std::nullopt;
  }
  struct Shown {
    Area area;
    bool ours;
  };
  std::vector<Shown> shown;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable ||
        a.c_class != InputOutput) {
      continue;
    }
    const auto area = intersection({a.x, a.y, a.width, a.height}, screen);
    if (!area) continue;
    const auto pid = window_pid(display, children[i]);
    shown.push_back({*area, pid && getpgid(*pid) == group});
  }
  if (children != nullptr) XFree(children);

  std::optional<std::size_t> best;
  const auto size = [&](std::size_t i) { return shown[i].area.width * shown[i].area.height; };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i].ours || shown[i].area.width < 2 || shown[i].area.height < 2) continue;
    if (!best || size(i) > size(*best)) best = i;
  }
  if (!best) return std::nullopt;
  Target target{shown[*best].area, {}};
  for (const Shown& other : shown) {
    if (other.ours) continue;
    if (const auto over = intersection(other.area, target.area)) {
      target.foreign.push_back(
          {over->x - target.area.x, over->y - target.area.y, over->width, over->height});
    }
  }
  return target;
}

// Reads what the screen shows, through MIT-SHM: the server copies the pixels into memory shared
// with us. A plain XGetImage of a 900×700 window costs Xvfb ~20 ms of pushing 2.5 MB down the
// socket, time in which the single-threaded server draws nothing for the program being timed; a
// shared-memory capture costs it ~0.2 ms.
class ScreenGrabber {
 public:
  static std::unique_ptr<ScreenGrabber> open(Display* display, std::string& why) {
    const int screen = DefaultScreen(display);
    if (!XShmQueryExtension(display)) {
      why = "the display has no MIT-SHM extension";
      return nullptr;
    }
    std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(display));
    XImage* whole = XShmCreateImage(
        display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr,
        &grabber->segment_, DisplayWidth(display, screen), DisplayHeight(display, screen));
    if (whole == nullptr || whole->bits_per_pixel != 32) {
      why = "the screen is not 24-bit colour at 32 bits a pixel";
      if (whole != nullptr) XDestroyImage(whole);
      return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(whole->bytes_per_line) * whole->height;
    XDestroyImage(whole);
    grabber->segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (grabber->segment_.shmid < 0) {
      why = std::string("shmget: ") + std::strerror(errno);
      return nullptr;
    }
    void* memory = shmat(grabber->segment_.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes when both sides have detached, even if we crash.
    shmctl(grabber->segment_.shmid, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) {
      why = std::string("shmat: ") + std::strerror(errno);
      return nullptr;
    }
    grabber->segment_.shmaddr = static_cast<char*>(memory);
    grabber->segment_.readOnly = False;
    const int errors_before = x_errors;
    XShmAttach(display, &grabber->segment_);
    XSync(display, False);
    if (x_errors != errors_before) {
      why = "the X server cannot attach our shared memory";
      return nullptr;
    }
    grabber->attached_ = true;
    return grabber;
  }

  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  ~ScreenGrabber() {
    drop_image();
    if (attached_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
  }

  // Captures the command's window into the shared image; false when the capture failed.
  bool grab(const Target& target) {
    const Area& area = target.area;
    if (image_ == nullptr || image_->width != area.width || image_->height != area.height) {
      drop_image();
      const int screen = DefaultScreen(display_);
      image_ =
          XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                          ZPixmap, segment_.shmaddr, &segment_, area.width, area.height);
      if (image_ == nullptr) return false;
    }
    target_ = target;
    return XShmGetImage(display_, DefaultRootWindow(display_), image_, area.x, area.y, AllPlanes);
  }

  // Whether the last capture holds two distinct colours outside the left-out parts. Read in place
  // and branch-free on rows no other window overlaps: the probe's own work between polls is time
  // taken from the program being timed on a small machine.
  bool has_content() const {
    std::optional<std::uint32_t> background;
    for (int y = 0; y < image_->height && !background; ++y) {
      for (int x = 0; x < image_->width && !background; ++x) {
        if (!foreign(x, y)) background = pixel_row(y)[x] & 0xffffff;
      }
    }
    if (!background) return false;
    for (int y = 0; y < image_->height; ++y) {
      const std::uint32_t* row = pixel_row(y);
      std::uint32_t differs = 0;
      if (row_foreign(y)) {
        for (int x = 0; x < image_->width; ++x) {
          if (!foreign(x, y)) differs |= (row[x] ^ *background) & 0xffffff;
        }
      } else {
        for (int x = 0; x < image_->width; ++x) differs |= (row[x] ^ *background) & 0xffffff;
      }
      if (differs != 0) return true;
    }
    return false;
  }

  // A copy of the last capture, with kForeign for the left-out parts.
  Frame frame() const {
    Frame frame{target_.area, {}};
    frame.pixels.reserve(static_cast<std::size_t>(image_->width) * image_->height);
    for (int y = 0; y < image_->height; ++y) {
      const std::uint32_t* row = pixel_row(y);
      for (int x = 0; x < image_->width; ++x) {
        frame.pixels.push_back(foreign(x, y) ? kForeign : row[x] & 0xffffff);
      }
    }
    return frame;
  }

 private:
  explicit ScreenGrabber(Display* display) : display_(display) { segment_.shmaddr = nullptr; }

  const std::uint32_t* pixel_row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(image_->data + static_cast<std::size_t>(y) *
                                                                     image_->bytes_per_line);
  }

  bool row_foreign(int y) const {
    return std::any_of(target_.foreign.begin(), target_.foreign.end(),
                       [&](const Area& over) { return y >= over.y && y < over.y + over.height; });
  }

  bool foreign(int x, int y) const {
    return std::any_of(target_.foreign.begin(), target_.foreign.end(), [&](const Area& over) {
      return x >= over.x && x < over.x + over.width && y >= over.y && y < over.y + over.height;
    });
  }

  void drop_image() {
    if (image_ == nullptr) return;
    image_->data = nullptr;  // the segment's, not the image's to free
    XDestroyImage(image_);
    image_ = nullptr;
  }

  Display* display_;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  XImage* image_ = nullptr;
  Target target_;
};

bool write_ppm(const std::string& path, const Frame& frame) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << frame.area.width << ' ' << frame.area.height << "\n255\n";
  for (std::uint32_t pixel : frame.pixels) {
    if (pixel == kForeign) pixel = 0xff00ff;
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                         static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

// Ends the command and everything it started in its process group, and reaps the command.
void end_group(pid_t child) {
  kill(-child, SIGTERM);
  const auto deadline = Clock::now() + kTermGrace;
  while (Clock::now() < deadline) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      kill(-child, SIGKILL);  // anything of the group that outlived the leader
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
}

int usage() {
  std::fprintf(stderr, "usage: first-paint-probe [--frames DIR] COMMAND [ARGUMENTS...]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string frames_dir;
  if (first + 1 < argc && std::string_view(argv[first]) == "--frames") {
    frames_dir = argv[first + 1];
    first += 2;
  }
  if (first >= argc || std::string_view(argv[first]).starts_with("--")) return usage();

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "first-paint-probe: cannot open display '%s'\n", name ? name : "");
    return 1;
  }
  // Windows come and go between our requests (GTK maps and destroys helpers): a request about a
  // window that is gone fails and that poll sees no window, rather than Xlib's default handler
  // ending the probe.
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
  });
  std::string why;
  auto grabber = ScreenGrabber::open(display, why);
  if (!grabber) {
    std::fprintf(stderr, "first-paint-probe: cannot capture the screen: %s\n", why.c_str());
    return 1;
  }

  int outcome = 2;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("first-paint-probe: fork");
    return 1;
  }
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "first-paint-probe: cannot run %s: %s\n", argv[first],
                 std::strerror(errno));
    _exit(127);
  }
  // Also here: whichever of the two runs first, the group exists before it is looked for.
  setpgid(child, child);

  std::optional<Frame> previous;
  bool saw_window = false;
  while (Clock::now() - start < kTimeLimit) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "first-paint-probe: %s ended (%s %d) before drawing anything\n",
                   argv[first], WIFEXITED(status) ? "exit status" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      kill(-child, SIGKILL);
      return 3;
    }
    const auto target = find_command_window(display, child);
    const bool grabbed = target && grabber->grab(*target);
    saw_window = saw_window || target.has_value();
    const double elapsed = ms_since(start);
    if (grabbed && !frames_dir.empty()) {
      Frame frame = grabber->frame();
      if (!previous || previous->area != frame.area || previous->pixels != frame.pixels) {
        char name[64];
        std::snprintf(name, sizeof name, "/%08.1f-ms.ppm", elapsed);
        write_ppm(frames_dir + name, frame);
        previous = std::move(frame);
      }
    }
    if (grabbed && grabber->has_content()) {
      std::printf("first paint after %.1f ms\n", elapsed);
      std::fflush(stdout);
      outcome = 0;
      break;
    }
    std::this_thread::sleep_for(kPollGap);
  }
  if (outcome != 0) {
    std::fprintf(stderr, "first-paint-probe: %s drew nothing within %lld s (%s)\n", argv[first],
                 static_cast<long long>(std::chrono::seconds(kTimeLimit).count()),
                 saw_window ? "its window stayed one colour" : "no window of its own appeared");
  }
  end_group(child);
  grabber.reset();
  XCloseDisplay(display);
  return outcome;
}
