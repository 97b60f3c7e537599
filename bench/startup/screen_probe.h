// Reads the X server's root window to tell when a colour has been painted:
// one column of pixels, polled, counted as painted when a run of the colour
// at least `minRun` pixels tall appears in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"

struct _XDisplay;

namespace quorvel::bench {

struct Probe {
  int x = 0;                 // the column read
  int top = 0;               // its first row
  int height = 0;            // rows read
  std::uint32_t colour = 0;  // 0xRRGGBB
  int minRun = 8;
};

class Screen {
 public:
  /** Connects to `display` (e.g. ":7"); nullopt when the server cannot be reached. */
  static std::optional<Screen> Open(const std::string& display);
  Screen(Screen&& other) noexcept;
  Screen& operator=(Screen&&) = delete;
  Screen(const Screen&) = delete;
  ~Screen();

  int width() const { return width_; }
  int height() const { return height_; }

  /** Whether the colour shows in the probed column now. */
  bool Painted(const Probe& probe);

  /** Polls until the colour shows (true) or the context ends (false). */
  bool WaitPainted(const Context& ctx, const Probe& probe);
  /** Polls until the colour is gone (true) or the context ends (false). */
  bool WaitCleared(const Context& ctx, const Probe& probe);

 private:
  explicit Screen(_XDisplay* display);
  _XDisplay* display_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace quorvel::bench
