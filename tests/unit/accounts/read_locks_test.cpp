/*
 * Contends for account leases from waiters and threads, to pin down two limits: one holder per
 * account, and a cap on how many accounts are held at once. Waits are bounded by short timeouts so
 * that a blocked Lock ends with DeadlineExceeded. Entries() then shows whether the bookkeeping for
 * an account went away with its last user.
 */
#include "modules/accounts/read_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::accounts {
namespace {

TEST(ReadLocks, OneHolderPerAccount) {
  ReadLocks locks(2);
  auto ctx = Context::Background();
  auto first = locks.Lock(ctx, "a");
  ASSERT_TRUE(first);
  auto [waitCtx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(30));
  auto second = locks.Lock(waitCtx, "a");
  cancel();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(DeadlineExceeded));
  // The waiter dropped its reference; the holder's entry stays.
  EXPECT_EQ(locks.Entries(), 1u);
  first->Release();
  EXPECT_EQ(locks.Entries(), 0u);
  EXPECT_TRUE(locks.Lock(ctx, "a"));
}

TEST(ReadLocks, AtMostTwoAccountsAtOnce) {
  ReadLocks locks(2);
  auto ctx = Context::Background();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (const char* account : {"a", "b", "c", "a", "b", "c"}) {
    threads.emplace_back([&, account] {
      auto lease = locks.Lock(ctx, account);
      ASSERT_TRUE(lease);
      int now = ++running;
      // Raises most to now unless a higher value is already there. A failed exchange reloads seen,
      // so the loop ends once seen has caught up with now.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --running;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(locks.Entries(), 0u);
}

TEST(ReadLocks, WaiterForAWorkerSlotGivesItsGateBack) {
  ReadLocks locks(1);
  auto ctx = Context::Background();
  auto holder = locks.Lock(ctx, "a");
  ASSERT_TRUE(holder);
  auto [waitCtx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(30));
  // Account b is free, so only the single slot held by a can make this wait time out.
  EXPECT_TRUE(locks.Lock(waitCtx, "b").error().Is(DeadlineExceeded));
  cancel();
  holder->Release();
  // Account b's gate was freed when its wait for a slot ended.
  auto again = locks.Lock(ctx, "b");
  EXPECT_TRUE(again);
}

}  // namespace
}  // namespace quorvel::accounts
