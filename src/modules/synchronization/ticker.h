// The beat of the scheduler's loop: Wait returns at each tick, or with the
// context's error once it ends. The program ticks every second; tests tick by hand.
#pragma once

#include <chrono>

#include "core/context.h"

namespace quorvel::synchronization {

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual quorvel::Error Wait(const Context& ctx) = 0;
};

// Ticks at fixed steps from its creation; ticks missed while the caller was
// busy are dropped, as a time.Ticker drops them.
class IntervalTicker final : public Ticker {
 public:
  explicit IntervalTicker(Context::Clock::duration step);
  quorvel::Error Wait(const Context& ctx) override;

 private:
  Context::Clock::duration step_;
  Context::Clock::time_point next_;
};

}  // namespace quorvel::synchronization
