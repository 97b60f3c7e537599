#include "modules/synchronization/ticker.h"

namespace quorvel::synchronization {

IntervalTicker::IntervalTicker(Context::Clock::duration step)
    : step_(step), next_(Context::Clock::now() + step) {}

quorvel::Error IntervalTicker::Wait(const Context& ctx) {
  const auto now = Context::Clock::now();
  if (next_ <= now) {
    // Behind (the caller was busy): one tick now, then back on the grid.
    next_ += step_ * ((now - next_) / step_ + 1);
    return ctx.Err();
  }
  if (auto err = SleepFor(ctx, next_ - now)) return err;
  next_ += step_;
  return {};
}

}  // namespace quorvel::synchronization
