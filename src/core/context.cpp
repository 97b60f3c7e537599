#include "core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <vector>

namespace quorvel {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  bool endless = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> hooks;
  std::uint64_t nextHookId = 1;
  // Hooks taken by End that have not returned yet, and the thread running
  // them: AfterFuncHandle::Stop waits for a running hook so that what the hook
  // captured may be released as soon as Stop returns.
  std::set<std::uint64_t> running;
  std::thread::id runner;

  // Ends this context and every descendant; the first cause wins.
  void End(const Error& cause) {
    std::vector<std::weak_ptr<State>> kids;
    std::map<std::uint64_t, std::function<void()>> toRun;
    Error ended;
    {
      std::lock_guard lock(mu);
      if (err || endless) return;
      // Err() has been reporting DeadlineExceeded since the deadline passed; a
      // cancel arriving before the timer does must not change that answer.
      ended = deadline && Clock::now() >= *deadline ? Error(DeadlineExceeded) : cause;
      err = ended;
      kids.swap(children);
      toRun.swap(hooks);
      for (const auto& entry : toRun) running.insert(entry.first);
      runner = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : toRun) {
      fn();
      {
        std::lock_guard lock(mu);
        running.erase(id);
      }
      cv.notify_all();
    }
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->End(ended);
    }
  }

  // Ends the context with DeadlineExceeded once its deadline has passed.
  void CheckDeadline() {
    std::optional<Clock::time_point> d;
    {
      std::lock_guard lock(mu);
      if (err) return;
      d = deadline;
    }
    if (d && Clock::now() >= *d) End(DeadlineExceeded);
  }
};

namespace {

// One thread ends contexts whose deadline has passed, so that AfterFunc hooks
// and waiters see the deadline without polling.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Context::Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      queue_.push(Entry{when, std::move(state)});
    }
    cv_.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  struct Entry {
    Context::Clock::time_point when;
    std::weak_ptr<Context::State> state;
    bool operator>(const Entry& other) const { return when > other.when; }
  };

  DeadlineTimer() : thread_([this] { Run(); }) {}

  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Context::Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto state = queue_.top().state.lock();
      queue_.pop();
      if (!state) continue;
      lock.unlock();
      state->CheckDeadline();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

std::shared_ptr<Context::State> Derive(const Context& parent,
                                       std::optional<Context::Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  auto& p = *parent.state();
  Error parentErr;
  {
    std::lock_guard lock(p.mu);
    child->deadline = p.deadline;
    if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
    if (p.err) {
      parentErr = p.err;
    } else if (!p.endless) {
      std::erase_if(p.children, [](const auto& w) { return w.expired(); });
      p.children.push_back(child);
    }
  }
  if (parentErr) {
    child->End(parentErr);
    return child;
  }
  if (child->deadline) {
    if (Context::Clock::now() >= *child->deadline) {
      child->End(DeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(*child->deadline, child);
    }
  }
  return child;
}

}  // namespace

Context Context::Background() {
  static const auto background = [] {
    auto s = std::make_shared<State>();
    s->endless = true;
    return s;
  }();
  return Context(background);
}

namespace {
// Only a canceller and the deadline timer end a context (and so run its
// hooks); asking never does, so Err() is safe under locks that hooks take.
bool DeadlinePassed(const Context::State& s) {
  return s.deadline && Context::Clock::now() >= *s.deadline;
}
}  // namespace

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->err) return state_->err;
  if (DeadlinePassed(*state_)) return DeadlineExceeded;
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  return *d - Clock::now();
}

// Waiting may end the context itself once the deadline passes (running its
// hooks here): a thread that blocks holds no lock a hook could need.
Error Context::Wait() const {
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    if (state_->deadline) {
      auto d = *state_->deadline;
      if (state_->cv.wait_until(lock, d) == std::cv_status::timeout && Clock::now() >= d) {
        lock.unlock();
        state_->CheckDeadline();
        lock.lock();
      }
    } else {
      state_->cv.wait(lock);
    }
  }
  return state_->err;
}

Error Context::WaitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    if (state_->cv.wait_until(lock, limit) == std::cv_status::timeout) {
      lock.unlock();
      state_->CheckDeadline();
      lock.lock();
      if (Clock::now() >= until) break;
    }
  }
  return state_->err;
}

void CancelFunc::operator()() const {
  if (state_) state_->End(Canceled);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = Derive(parent, std::nullopt);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto s = Derive(parent, deadline);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Context::Clock::duration timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Context Detached(const Context&) {
  return Context::Background();
}

Error SleepFor(const Context& ctx, Context::Clock::duration duration) {
  return ctx.WaitFor(duration);
}

bool AfterFuncHandle::Stop() {
  auto s = state_.lock();
  if (!s) return false;
  std::unique_lock lock(s->mu);
  if (s->hooks.erase(id_) > 0) return true;
  // A hook cannot wait for itself (nor for a later hook of the same End).
  if (s->runner != std::this_thread::get_id()) {
    s->cv.wait(lock, [&] { return s->running.count(id_) == 0; });
  }
  return false;
}

AfterFuncHandle AfterFunc(const Context& ctx, std::function<void()> fn) {
  auto& s = ctx.state();
  {
    std::lock_guard lock(s->mu);
    if (s->endless) return {};
    if (!s->err && !DeadlinePassed(*s)) {
      auto id = s->nextHookId++;
      s->hooks.emplace(id, std::move(fn));
      return AfterFuncHandle(s, id);
    }
  }
  fn();
  return {};
}

}  // namespace quorvel
