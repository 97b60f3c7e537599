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
  // Wake waiters when the context ends so they can give up.
  auto hook = AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  Error result;
  {
    std::unique_lock lock(mu_);
    while (free_ == 0) {
      if ((result = ctx.Err())) break;
      cv_.wait(lock);
    }
    if (!result) --free_;
  }
  hook.Stop();
  return result;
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
    std::lock_guard lock(mu_);
    if (open_) return {};
  }
  auto hook = AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  Error result;
  {
    std::unique_lock lock(mu_);
    while (!open_) {
      if ((result = ctx.Err())) break;
      cv_.wait(lock);
    }
  }
  hook.Stop();
  return result;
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
  return tasks_.empty();
}

// Joins finished tasks; called with mu_ held.
void TaskGroup::Reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace quorvel
