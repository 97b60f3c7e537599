// Context: a cancellation token with an optional deadline, shared by copies.
// Derived contexts end when their parent ends; AfterFunc runs a hook once when a
// context ends (the close-on-cancel hook of every connection).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"

namespace quorvel {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // A context that never ends.
  static Context Background();
  Context() : Context(Background()) {}

  // Empty while the context is alive; Canceled or DeadlineExceeded once it
  // ended (DeadlineExceeded from the moment the deadline passes). Never runs
  // AfterFunc hooks, so it may be asked while holding a lock a hook takes.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (nullopt without one; zero or less once passed).
  std::optional<Clock::duration> Remaining() const;

  // Blocks until the context ends; returns its error.
  Error Wait() const;
  // Blocks until the context ends or `timeout` passes; returns Err() (empty on timeout).
  Error WaitFor(Clock::duration timeout) const;

  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Ends the context it was made with (with Canceled); safe to call repeatedly
// and from any thread. Copies share the context.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<Context::State> state) : state_(std::move(state)) {}
  void operator()() const;

 private:
  std::shared_ptr<Context::State> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);
// For work that must outlive its caller: never ends, whatever the parent does.
Context Detached(const Context& parent);

// Sleeps for `duration` unless the context ends first; returns the context's error then.
Error SleepFor(const Context& ctx, Context::Clock::duration duration);

// A hook registered with AfterFunc. Stop() prevents it from running and tells
// whether it did so (false: it has already started or run). When the hook is
// running on another thread, Stop() waits until it has returned, so whatever it
// captured may be destroyed once Stop() returns; never call Stop() while holding
// a lock the hook takes.
class AfterFuncHandle {
 public:
  AfterFuncHandle() = default;
  AfterFuncHandle(std::weak_ptr<Context::State> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  bool Stop();

 private:
  std::weak_ptr<Context::State> state_;
  std::uint64_t id_ = 0;
};

// Runs `fn` exactly once when `ctx` ends, on the thread that ends it (a
// canceller, or the deadline timer's thread), or at once on this thread when it
// has already ended or its deadline has passed. `fn` must be quick and must not
// take locks that a canceller may hold (closing a socket is the typical use).
AfterFuncHandle AfterFunc(const Context& ctx, std::function<void()> fn);

}  // namespace quorvel
