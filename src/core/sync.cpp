/*
 * Lets threads wait for a permit, an opened gate or finished tasks. Acquire and Wait register a
 * context hook that sets a local flag under the mutex guarding the awaited state, so one condition
 * variable reports both events. Go lists each thread, the task marks itself finished there, and
 * Shutdown or the destructor joins it after Cancel has barred new ones.
 */
#include "core/sync.h"

namespace quorvel {

bool Semaphore::TryAcquire() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

Error Semaphore::Acquire(const Context& ctx) {
  if (auto err = ctx.Err()) return err;
  // The hook wakes the waiter when the context ends (a canceller, or the
  // deadline timer, runs it).
  bool ended = false;
  auto hook = AfterFunc(ctx, [this, &ended] {
    std::lock_guard lock(mu_);
    ended = true;
    cv_.notify_all();
  });
  bool acquired = false;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0 || ended; });
    // An ended context wins even when a permit is free, which leaves the permit for another
    // waiter.
    if (!ended) {
      --free_;
      acquired = true;
    }
  }
  hook.Stop();
  if (acquired) return {};
  return ctx.Err();
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

void Gate::Open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

Error Gate::Wait(const Context& ctx) const {
  {
    // An open gate succeeds even for a context that has already ended.
    std::lock_guard lock(mu_);
    if (open_) return {};
  }
  bool ended = false;
  auto hook = AfterFunc(ctx, [this, &ended] {
    std::lock_guard lock(mu_);
    ended = true;
    cv_.notify_all();
  });
  bool opened;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || ended; });
    opened = open_;
  }
  hook.Stop();
  if (opened) return {};
  return ctx.Err();
}

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() {
  Cancel();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    // The joins below run without mu_, which a task needs to mark itself finished.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

bool TaskGroup::Go(std::function<void(const Context&)> task) {
  std::lock_guard lock(mu_);
  Reap();
  if (closed_ || ctx_.Done()) return false;
  // A std::list keeps this reference valid while other tasks come and go. The new thread needs mu_
  // to set finished, so slot.thread is assigned before Reap can see the flag.
  auto& slot = tasks_.emplace_back();
  slot.thread = std::thread([this, &slot, task = std::move(task)] {
    task(ctx_);
    std::lock_guard lock(mu_);
    slot.finished = true;
    cv_.notify_all();
  });
  return true;
}

void TaskGroup::Cancel() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cancel_();
}

bool TaskGroup::Shutdown(Context::Clock::duration bound) {
  Cancel();
  auto until = Context::Clock::now() + bound;
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, until, [this] {
    for (const auto& t : tasks_) {
      if (!t.finished) return false;
    }
    return true;
  });
  Reap();
  // Tasks that outlast the bound stay listed for the destructor to join.
  return tasks_.empty();
}

// Joins finished tasks; called with mu_ held.
void TaskGroup::Reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      // The flag is visible only once the task has released mu_, so joining with mu_ held does not
      // deadlock.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quorvel
