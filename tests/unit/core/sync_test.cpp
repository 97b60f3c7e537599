/*
 * Tests the blocking primitives: Semaphore, Gate, Once and TaskGroup. Waiting calls take a Context
 * and return an error that is empty on success, Canceled or DeadlineExceeded otherwise. Helper
 * threads sleep briefly before they act so that the main thread is normally already waiting, and
 * each is joined before the objects it refers to go away.
 */
#include "core/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, TryAcquireCountsPermits) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_FALSE(sem.TryAcquire());
  sem.Release();
  EXPECT_TRUE(sem.TryAcquire());
}

TEST(Semaphore, DeadlinePassingWhileWaitingIsDeadlineExceeded) {
  Semaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire());
  // The only permit is already taken and nobody releases it, so the 20 ms deadline alone can end
  // the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(sem.Acquire(ctx).Is(DeadlineExceeded));
  EXPECT_FALSE(sem.TryAcquire()) << "a failed wait must not take a permit";
}

TEST(Semaphore, CancelWhileWaitingIsCanceled) {
  Semaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  // Canceled is also the right answer if cancel happens to run first, so the sleep steers the test
  // towards the waiting path without deciding its outcome.
  EXPECT_TRUE(sem.Acquire(ctx).Is(Canceled));
  canceller.join();
}

TEST(Semaphore, EndedContextIsRefusedEvenWithFreePermits) {
  Semaphore sem(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The context is examined before the permits, and the refused call leaves the free permit for
  // the next line to take.
  EXPECT_TRUE(sem.Acquire(ctx).Is(Canceled));
  EXPECT_TRUE(sem.TryAcquire());
}

TEST(Semaphore, ReleaseWakesAWaiter) {
  Semaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire());
  std::thread releaser([&sem] {
    std::this_thread::sleep_for(10ms);
    sem.Release();
  });
  EXPECT_FALSE(sem.Acquire(Context::Background()));
  releaser.join();
}

TEST(Gate, WaitReturnsOnceOpen) {
  Gate gate;
  EXPECT_FALSE(gate.IsOpen());
  std::thread opener([&gate] {
    std::this_thread::sleep_for(10ms);
    gate.Open();
  });
  EXPECT_FALSE(gate.Wait(Context::Background()));
  opener.join();
  EXPECT_TRUE(gate.IsOpen());
  // The gate stays open, so a later Wait succeeds without another Open.
  EXPECT_FALSE(gate.Wait(Context::Background()));
}

TEST(Gate, WaitEndsWithTheContext) {
  struct Case {
    const char* name;
    bool useDeadline;
    const Code* expected;
  };
  const Case cases[] = {
      {"cancelled", false, &Canceled},
      {"deadline passed", true, &DeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    auto [ctx, cancel] = c.useDeadline ? WithTimeout(Context::Background(), 20ms)
                                       : WithCancel(Context::Background());
    // In the deadline row this thread does nothing, which leaves the timeout as the only thing
    // that can end the wait.
    std::thread canceller([&, cancelFn = cancel] {
      if (!c.useDeadline) {
        std::this_thread::sleep_for(10ms);
        cancelFn();
      }
    });
    EXPECT_TRUE(gate.Wait(ctx).Is(*c.expected));
    canceller.join();
    EXPECT_FALSE(gate.IsOpen());
  }
}

TEST(Once, RunsOnlyTheFirstCall) {
  Once once;
  int runs = 0;
  std::vector<std::thread> threads;
  // The plain counter needs no atomic: a single call may increment it, and the joins come before
  // it is read.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once.Do([&runs] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}

TEST(TaskGroup, ShutdownCancelsAndJoinsTasksThenRefusesNewOnes) {
  TaskGroup group(Context::Background());
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    // Each task blocks until its context ends. If Shutdown did not cancel that context first, the
    // ten-second bound would run out and it would return false.
    ASSERT_TRUE(group.Go([&finished](const Context& ctx) {
      ctx.Wait();
      finished.fetch_add(1);
    }));
  }
  EXPECT_TRUE(group.Shutdown(10s));
  EXPECT_EQ(finished.load(), 4);
  EXPECT_TRUE(group.context().Err().Is(Canceled));
  bool ran = false;
  // After Shutdown, Go returns false and drops the function without running it.
  EXPECT_FALSE(group.Go([&ran](const Context&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, ShutdownReportsTasksThatOutlastTheBound) {
  std::atomic<bool> release{false};
  {
    TaskGroup group(Context::Background());
    // Ignores its context on purpose, so cancelling cannot stop it and the 20 ms bound passes.
    ASSERT_TRUE(group.Go([&release](const Context&) {
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    EXPECT_FALSE(group.Shutdown(20ms));
    // Must be set before the scope closes, or the destructor would wait forever for the task. The
    // flag is declared outside the scope so that it outlives the group.
    release = true;
  }  // the destructor joins the straggler
  SUCCEED();
}

TEST(TaskGroup, EndsWithItsParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  TaskGroup group(parent);
  std::atomic<bool> sawCancel{false};
  // Wait returns the reason the context ended, so the task itself sees that the parent's
  // cancellation reached it.
  ASSERT_TRUE(group.Go([&sawCancel](const Context& ctx) { sawCancel = ctx.Wait().Is(Canceled); }));
  cancel();
  EXPECT_TRUE(group.Shutdown(10s));
  EXPECT_TRUE(sawCancel.load());
  EXPECT_FALSE(group.Go([](const Context&) {}));
}

}  // namespace
}  // namespace quorvel
