// The sync scheduler over the receiving side as start-up composes it: with
// the start-up cycle switched on in sync-settings.json, new mail reaches the
// store without any call from the page.
#include "modules/synchronization/scheduler.h"

#include <gtest/gtest.h>

#include <thread>

#include "adapters/storage/preferences/sync_settings.h"
#include "integration/receive/receive_fixture.h"

namespace quorvel::receivetest {
namespace {

using namespace std::chrono_literals;

using SchedulerAgainstDovecot = ReceiveFixture;

TEST_F(SchedulerAgainstDovecot, TheStartUpCycleBringsNewMailIn) {
  auto account = ConnectUser("alice");
  ASSERT_FALSE(account.ID.empty());
  for (int i = 1; i <= 3; ++i) Append("alice", Message(i));
  auto settingsStore = std::make_shared<preferences::Sync>(dir->path().string());
  ASSERT_FALSE(settingsStore->Save({false, 5, true}));

  auto scheduler =
      std::make_shared<synchronization::Scheduler>(tasks->context(), sync, store, settingsStore);
  ASSERT_TRUE(tasks->Go([scheduler](const Context&) { scheduler->Run(); }));

  for (int i = 0; i < 3000 && StoredIDs(account.ID).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(StoredIDs(account.ID).size(), 3u);
  auto ended = WaitForEnd(account.ID);
  EXPECT_FALSE(ended.Error) << ended.Error->Code;
  EXPECT_EQ(ended.Saved, 3);
  auto snapshot = scheduler->Status(ctx);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->States.size(), 1u);
  EXPECT_FALSE(snapshot->ScheduleError);
  EXPECT_EQ(snapshot->NextSyncAt, "") << "automatic synchronisation stays off";
}

}  // namespace
}  // namespace quorvel::receivetest
