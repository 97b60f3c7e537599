/*
 * Polls one column of an X server's root window until a run of a given colour appears or
 * disappears. Open makes the connection, which the Screen then owns until its destructor closes
 * it; both waits repeat Painted with a short sleep between reads.
 */
#include "startup/screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

namespace quorvel::bench {

using namespace std::chrono_literals;

namespace {

// Short enough to resolve a frame (16 ms), long enough to leave the server to the clients.
constexpr auto kPollInterval = 2ms;

}  // namespace

std::optional<Screen> Screen::Open(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return std::nullopt;
  return Screen(connection);
}

Screen::Screen(Display* display) : display_(display) {
  width_ = DisplayWidth(display, DefaultScreen(display));
  height_ = DisplayHeight(display, DefaultScreen(display));
}

// The source is left with a null display, so its destructor does not close the connection that
// moved here.
Screen::Screen(Screen&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

Screen::~Screen() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool Screen::Painted(const Probe& probe) {
  // XGetImage raises an X error for an area outside the window, so the probe is cut to fit: top
  // 1000 and height 955 on a 1080-row screen read 80 rows.
  int top = std::clamp(probe.top, 0, height_ - 1);
  int rows = std::clamp(probe.height, 1, height_ - top);
  int x = std::clamp(probe.x, 0, width_ - 1);
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, top, 1,
                            static_cast<unsigned>(rows), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  int run = 0;
  bool found = false;
  for (int y = 0; y < rows && !found; ++y) {
    // One pixel of another colour sets the run back to 0.
    run = (XGetPixel(image, 0, y) & 0xffffff) == probe.colour ? run + 1 : 0;
    found = run >= probe.minRun;
  }
  XDestroyImage(image);
  return found;
}

bool Screen::WaitPainted(const Context& ctx, const Probe& probe) {
  while (!Painted(probe)) {
    if (SleepFor(ctx, kPollInterval)) return false;
  }
  return true;
}

bool Screen::WaitCleared(const Context& ctx, const Probe& probe) {
  while (Painted(probe)) {
    if (SleepFor(ctx, kPollInterval)) return false;
  }
  return true;
}

}  // namespace quorvel::bench
