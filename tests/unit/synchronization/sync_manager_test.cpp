/*
 * Runs a SyncManager on a real TaskGroup, with a receive callback written by each test in place of
 * a mail connection. Start hands the job over and returns, while the callback runs on a worker;
 * its incoming notices, its outcome or its exception end up in the account's SyncStatus. Tests
 * therefore poll Status until the job is no longer running before they check the result. At most
 * two jobs run at once, and a further one stays queued.
 */
#include "modules/synchronization/sync_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/codes.h"
#include "modules/accounts/receiving.h"

namespace quorvel::synchronization {
namespace {

using namespace std::chrono_literals;

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kC = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";

// Polls up to 2000 times with 5 ms pauses, so it gives up after about 10 s. On timeout it records
// a failure and returns an empty status.
SyncStatus WaitForEnd(SyncManager& manager, const std::string& id) {
  for (int i = 0; i < 2000; ++i) {
    auto status = manager.Status(id);
    if (status && !status->Running) return *status;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "job did not end";
  return {};
}

TEST(SyncManager, AQueuedJobCancelledEndsCanceledWithoutReceiving) {
  TaskGroup tasks(Context::Background());
  std::atomic<int> calls{0};
  // Two jobs block until cancelled and hold both workers.
  SyncManager manager(tasks, [&](const Context& ctx, std::string_view, const auto&) {
    ++calls;
    accounts::ReceiveOutcome outcome;
    // Blocks until the job's context is cancelled and passes that error on as the outcome.
    outcome.Err = ctx.Wait();
    return outcome;
  });
  ASSERT_FALSE(manager.Start(kA).Err);
  ASSERT_FALSE(manager.Start(kB).Err);
  while (calls.load() < 2) std::this_thread::sleep_for(1ms);
  // Both callbacks have been entered by now, so no worker is free and this job has to queue.
  auto third = manager.Start(kC);
  ASSERT_FALSE(third.Err);
  EXPECT_TRUE(manager.Status(kC)->Queued);
  ASSERT_FALSE(manager.Cancel(Context::Background(), kC));
  // Read once without polling: a queued job must already have ended when Cancel returns. The call
  // count of 2 below shows that its callback never ran.
  auto ended = *manager.Status(kC);
  EXPECT_FALSE(ended.Running);
  ASSERT_TRUE(ended.Error);
  EXPECT_EQ(ended.Error->Code, "CANCELED");
  EXPECT_EQ(calls.load(), 2);

  ASSERT_FALSE(manager.RequestCancel(kA));
  EXPECT_EQ(WaitForEnd(manager, kA).Error->Code, "CANCELED");
  // kB was never cancelled by itself; shutting the group down is what ends it as canceled.
  tasks.Shutdown(5s);
  EXPECT_EQ(WaitForEnd(manager, kB).Error->Code, "CANCELED");
}

TEST(SyncManager, StatusCountsAndIdentifiers) {
  TaskGroup tasks(Context::Background());
  // Two saved notices and one skipped give Saved 2 and Skipped 1, while HasMore comes from the
  // outcome. Only kB's outcome carries an error, so one callback serves both cases.
  SyncManager manager(tasks, [](const Context&, std::string_view id, const auto& onIncoming) {
    accounts::Incoming saved;
    accounts::Incoming skipped;
    skipped.Skipped = true;
    onIncoming(saved);
    onIncoming(saved);
    onIncoming(skipped);
    accounts::ReceiveOutcome outcome;
    outcome.Result = {3, true};
    if (id == kB) outcome.Err = kAccountDisconnected;
    return outcome;
  });
  auto never = manager.Status(kA);
  ASSERT_TRUE(never);
  // An account that never ran is no error: its status is a default one with only the id filled in.
  SyncStatus onlyAccount;
  onlyAccount.AccountID = kA;
  EXPECT_EQ(*never, onlyAccount);
  EXPECT_TRUE(manager.Start("not-a-uuid").Err.Is(kAccountInvalid));
  EXPECT_TRUE(manager.Status("x").error().Is(kAccountInvalid));
  // Cancelling an account that has no job succeeds.
  EXPECT_FALSE(manager.Cancel(Context::Background(), kC));

  auto started = manager.Start(kA);
  EXPECT_EQ(started.Status.RunID, started.Status.StartedAt);
  EXPECT_EQ(started.Status.StartedAt.size(), 30u);
  auto done = WaitForEnd(manager, kA);
  EXPECT_EQ(done.Saved, 2);
  EXPECT_EQ(done.Skipped, 1);
  EXPECT_TRUE(done.HasMore);
  EXPECT_FALSE(done.Error);
  EXPECT_FALSE(done.CompletedAt.empty());

  manager.Start(kB);
  EXPECT_EQ(WaitForEnd(manager, kB).Error->Code, "DISCONNECTED");
}

TEST(SyncManager, AThrowingRunFailsItsJobAndFreesItsSlot) {
  TaskGroup tasks(Context::Background());
  SyncManager manager(
      tasks, [](const Context&, std::string_view id, const auto&) -> accounts::ReceiveOutcome {
        if (id == kA) throw std::runtime_error("store broke");
        // An int is not a std::exception, so a handler for that type alone would miss it and the
        // job would not end as failed.
        if (id == kB) throw 7;
        return {};
      });
  for (const auto& id : {kA, kB}) {
    ASSERT_FALSE(manager.Start(id).Err);
    auto ended = WaitForEnd(manager, id);
    ASSERT_TRUE(ended.Error);
    EXPECT_EQ(ended.Error->Code, "STORAGE_ERROR");
    EXPECT_FALSE(ended.CompletedAt.empty());
  }
  // Both worker slots were given back.
  ASSERT_FALSE(manager.Start(kC).Err);
  // Start would also succeed by queueing, so it is the job's end that proves a worker was free.
  EXPECT_FALSE(WaitForEnd(manager, kC).Error);
  ASSERT_FALSE(manager.Start(kA).Err) << "the failed job is not left running";
  tasks.Shutdown(5s);
}

}  // namespace
}  // namespace quorvel::synchronization
