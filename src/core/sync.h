// Waiting primitives that respect a Context: a counting Semaphore, a one-shot
// Gate, Once, and the TaskGroup through which every background task is started
// so that shutdown can cancel and join them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "core/context.h"

namespace quorvel {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : free_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool TryAcquire();
  // Waits for a permit; returns the context's error when it ends first.
  Error Acquire(const Context& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

// A one-shot signal: shut until Open(), open for ever after.
class Gate {
 public:
  void Open();
  bool IsOpen() const;
  // Returns empty once the gate is open, or the context's error when it ends first.
  Error Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

class Once {
 public:
  template <class F>
  void Do(F&& fn) {
    std::call_once(flag_, std::forward<F>(fn));
  }

 private:
  std::once_flag flag_;
};

// Owns background threads. Each task gets the group's context, which Cancel()
// ends; Wait joins what has finished within the bound, the destructor joins all.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  const Context& context() const { return ctx_; }
  // Starts a task unless the group was cancelled; tells whether it started.
  bool Go(std::function<void(const Context&)> task);
  void Cancel();
  // Cancels and waits up to `bound` for every task; true when all have ended.
  bool Shutdown(Context::Clock::duration bound);

 private:
  struct Task {
    std::thread thread;
    bool finished = false;
  };
  void Reap();

  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Task> tasks_;
  bool closed_ = false;
};

}  // namespace quorvel
