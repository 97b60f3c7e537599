/*
 * Checks how contexts end and what runs when they do. WithCancel, WithTimeout and WithDeadline
 * each give a derived context and its cancel function; an end passes down to descendants but not
 * up, and the first cause stays. AfterFunc ties a hook to that end, and its handle's Stop either
 * prevents the hook or reports that it was too late. The later tests race cancels, stops and
 * registrations on several threads, so the counters those threads share are atomic and the threads
 * are joined before the final checks.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  // False means that the time ran out before the context ended.
  EXPECT_FALSE(ctx.WaitFor(1ms));
}

TEST(Context, CancelEndsContextAndDescendants) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  // An hour is far beyond the test's run, so the Canceled seen below can only come from the
  // ancestor's cancel.
  auto [grandchild, cancelGrandchild] = WithTimeout(child, 1h);
  cancel();
  EXPECT_TRUE(parent.Err().Is(Canceled));
  EXPECT_TRUE(child.Err().Is(Canceled));
  EXPECT_TRUE(grandchild.Err().Is(Canceled));
  EXPECT_TRUE(grandchild.Wait().Is(Canceled));
}

TEST(Context, CancellingChildLeavesParentAlive) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Err().Is(Canceled));
  EXPECT_FALSE(parent.Err());
  cancel();
}

TEST(Context, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Err().Is(Canceled));
}

// A child can shorten its parent's deadline but not extend it. With a parent of 10s and a child of
// 100s, the child must report exactly the parent's time point, hence EQ there and LT in the other
// case.
TEST(Context, DerivedContextKeepsTheNearerDeadline) {
  struct Case {
    const char* name;
    std::chrono::seconds parent;
    std::chrono::seconds child;
    bool childIsNearer;
  };
  const Case cases[] = {
      {"child nearer", 100s, 10s, true},
      {"parent nearer", 10s, 100s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancel] = WithTimeout(Context::Background(), c.parent);
    auto [child, cancelChild] = WithTimeout(parent, c.child);
    ASSERT_TRUE(child.Deadline());
    if (c.childIsNearer) {
      EXPECT_LT(*child.Deadline(), *parent.Deadline());
    } else {
      EXPECT_EQ(*child.Deadline(), *parent.Deadline());
    }
    auto [plain, cancelPlain] = WithCancel(parent);
    EXPECT_EQ(plain.Deadline(), parent.Deadline());
    cancel();
  }
}

TEST(Context, PassedDeadlineEndsParentAndChild) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, cancelChild] = WithCancel(parent);
  // The child has no timeout of its own; it ends with the parent and takes over the parent's
  // cause, not Canceled.
  EXPECT_TRUE(child.Wait().Is(DeadlineExceeded));
  EXPECT_TRUE(parent.Err().Is(DeadlineExceeded));
  // A later cancel does not change the cause.
  cancel();
  EXPECT_TRUE(parent.Err().Is(DeadlineExceeded));
}

TEST(Context, DeadlineAlreadyPassed) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded));
  // Remaining must hold a value even though the time is over: here about minus one second, while
  // an empty result would mean no deadline.
  ASSERT_TRUE(ctx.Remaining());
  EXPECT_LE(ctx.Remaining()->count(), 0);
}

TEST(Context, DetachedOutlivesItsParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  // Detached cuts the link through which a cancel travels down.
  Context detached = Detached(parent);
  cancel();
  EXPECT_FALSE(detached.Err());
}

TEST(Context, SleepForEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  // Returns after about 10 ms with the cause. An Error that tests false, as below, means that the
  // whole time was slept.
  EXPECT_TRUE(SleepFor(ctx, 1h).Is(Canceled));
  canceller.join();
  auto [alive, cancelAlive] = WithCancel(Context::Background());
  EXPECT_FALSE(SleepFor(alive, 1ms));
}

// Asking a context whose deadline has just passed must not run its hooks on
// the asking thread: callers ask while holding the lock their wake-up hook
// takes. The deadline timer is kept busy by another context's slow hook so that
// the question comes before the timer has ended the context.
TEST(Context, ErrAfterThePassedDeadlineNeverRunsHooksOnTheCaller) {
  auto [stall, cancelStall] = WithTimeout(Context::Background(), 1ms);
  // Fires after 1 ms and then keeps the timer busy for about 300 ms; the 10 ms sleep that follows
  // lets it get that far.
  AfterFunc(stall, [] { std::this_thread::sleep_for(300ms); });
  std::this_thread::sleep_for(10ms);

  struct Shared {
    std::mutex mu;
    std::atomic<bool> hookRan{false};
    std::atomic<bool> answered{false};
    Error err;
  };
  // Owned jointly by the hook, the asker and the test, because a detached asker could outlive the
  // test body.
  auto shared = std::make_shared<Shared>();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5ms);
  AfterFunc(ctx, [shared] {
    std::lock_guard lock(shared->mu);
    shared->hookRan = true;
  });
  // Takes ctx past its 5 ms deadline while the slow hook, which needs about 300 ms, is still
  // holding up the timer.
  std::this_thread::sleep_for(20ms);
  std::thread asker([shared, ctx = ctx] {
    // The hook takes this same mutex. If Err ran the hook here, the thread would wait for a lock
    // it already holds and never set answered.
    std::lock_guard lock(shared->mu);
    shared->err = ctx.Err();
    shared->answered = true;
  });
  // Gives up after 500 rounds of 10 ms, about five seconds, so a deadlock fails the test and does
  // not hang it.
  for (int i = 0; i < 500 && !shared->answered; ++i) std::this_thread::sleep_for(10ms);
  if (!shared->answered) {
    asker.detach();  // deadlocked on its own lock; the process ends with the test
    FAIL() << "Err() ran the hook on the asking thread";
  }
  // err is a plain field, so it is read only after the join.
  asker.join();
  EXPECT_TRUE(shared->err.Is(DeadlineExceeded));
  // The timer still runs the hook, once it is free.
  stall.Wait();
  for (int i = 0; i < 500 && !shared->hookRan; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared->hookRan.load());
}

TEST(Context, CancelAfterThePassedDeadlineKeepsDeadlineExceeded) {
  // The deadline is over before cancel can be called, so the cancel comes second and must not
  // become the cause.
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() - 1ms);
  cancel();
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded));
}

TEST(AfterFunc, RunsOnceWhenTheContextEnds) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  // The handle is dropped at once and the hook still runs, so letting go of a handle is not a
  // Stop.
  AfterFunc(ctx, [&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  cancel();
  cancel();
  // A plain int is enough: the hook runs on the cancelling thread before cancel returns, and the
  // second cancel finds nothing left to run.
  EXPECT_EQ(runs, 1);
}

TEST(AfterFunc, RunsAtOnceOnAnEndedContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int runs = 0;
  AfterFuncHandle handle = AfterFunc(ctx, [&runs] { ++runs; });
  // The hook has already run inside AfterFunc, which leaves Stop nothing to prevent.
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(handle.Stop());
}

TEST(AfterFunc, RunsWhenTheDeadlinePasses) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  std::atomic<int> runs{0};
  AfterFunc(ctx, [&runs] { ++runs; });
  ctx.Wait();
  // Read with no further waiting, so the hook has to be finished by the time Wait returns.
  EXPECT_EQ(runs.load(), 1);
}

TEST(AfterFunc, NeverRunsOnceStopped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  AfterFuncHandle handle = AfterFunc(ctx, [&runs] { ++runs; });
  EXPECT_TRUE(handle.Stop());
  // True is reported just once, by the Stop that removed the hook; false here does not mean that
  // the hook ran.
  EXPECT_FALSE(handle.Stop());
  cancel();
  EXPECT_EQ(runs, 0);
}

// Stop racing with the end of the context: in every round the hook runs at
// most once, it runs exactly when Stop reports false, and once Stop has
// returned the hook has finished (it may touch what the caller owns).
TEST(AfterFunc, StopRacingWithCancelHasOneOutcome) {
  for (int round = 0; round < 500; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> runs{0};
    std::atomic<bool> inside{false};
    AfterFuncHandle handle = AfterFunc(ctx, [&] {
      inside = true;
      // Gives the other thread a chance to return from Stop while inside is still true, which the
      // check below would catch.
      std::this_thread::yield();
      runs.fetch_add(1);
      inside = false;
    });
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go) {
      }
      cancel();
    });
    go = true;
    bool stopped = handle.Stop();
    EXPECT_FALSE(inside.load()) << "round " << round;
    // Joined before the ASSERT: the cancel must be complete for the count to be final, and leaving
    // the test with a joinable thread would terminate the process.
    canceller.join();
    ASSERT_EQ(runs.load(), stopped ? 0 : 1) << "round " << round;
  }
}

// The hook may use what its caller owns: once Stop has returned, a hook that
// another thread started has finished.
TEST(AfterFunc, StopWaitsForAHookRunningOnAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  AfterFuncHandle handle = AfterFunc(ctx, [&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller([&cancel] { cancel(); });
  while (!started) std::this_thread::yield();
  // The hook has started and sleeps 50 ms, so this Stop arrives in the middle of it and must block
  // until finished is set.
  EXPECT_FALSE(handle.Stop());
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(AfterFunc, HookMayStopItself) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Declared ahead of the assignment because the hook captures it by reference and uses it during
  // cancel.
  AfterFuncHandle handle;
  // Starts as true, so false at the end proves both that the hook ran and that its Stop came too
  // late. A Stop that waited for its own hook would never return.
  bool stoppedInside = true;
  handle = AfterFunc(ctx, [&] { stoppedInside = handle.Stop(); });
  cancel();
  EXPECT_FALSE(stoppedInside);
}

TEST(AfterFunc, ManyHooksOnManyThreadsEachRunOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  constexpr int kHooks = 64;
  // Sized once and never grown, since atomics can be neither copied nor moved.
  std::vector<std::atomic<int>> runs(kHooks);
  std::vector<std::thread> registrars;
  for (int i = 0; i < kHooks; ++i) {
    // Registration races with the two cancels: a hook may be added before the end and run by a
    // cancel, or after it and run inside AfterFunc. Either way its count must be one. The index is
    // captured by value because the loop goes on changing i.
    registrars.emplace_back([&, i] { AfterFunc(ctx, [&runs, i] { runs[i].fetch_add(1); }); });
  }
  std::thread c1([&cancel] { cancel(); });
  std::thread c2([&cancel] { cancel(); });
  // With all the threads joined, no registration or cancel is still under way when the counts are
  // read.
  for (auto& t : registrars) t.join();
  c1.join();
  c2.join();
  for (int i = 0; i < kHooks; ++i) EXPECT_EQ(runs[i].load(), 1) << "hook " << i;
}

}  // namespace
}  // namespace quorvel
