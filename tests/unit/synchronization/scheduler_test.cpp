/*
 * Runs a Scheduler on a loop thread whose clock and ticks belong to the test, with in-memory fakes
 * for jobs, accounts and settings. A test calls Make, then usually StartLoop, and moves time with
 * TickAt, which sets the clock before it lets the loop take one tick. Because Tick returns only
 * when the loop waits again, the assertions that follow it see a finished cycle. Results are read
 * from the calls that FakeJobs collects and from the scheduler's own Status and Settings. Make has
 * to come before StartLoop, since the thread runs the scheduler that Make builds.
 */
#include "modules/synchronization/scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/codes.h"

namespace quorvel::synchronization {
namespace {

using namespace std::chrono_literals;

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOff = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";
inline constexpr Code kStoreBroke{"store broke"};

// Ticks only when the test says so; Tick returns once the loop has handled
// the tick (it is back waiting for the next one).
class ManualTicker final : public Ticker {
 public:
  // Announces the arrival before blocking, which is how Tick learns that the loop is idle.
  // Cancelling ctx does not notify cv_, so the wait wakes every 5 ms to look at the context;
  // without that TearDown would hang in join.
  Error Wait(const Context& ctx) override {
    std::unique_lock lock(mu_);
    ++waits_;
    cv_.notify_all();
    while (issued_ == taken_) {
      if (Error err = ctx.Err()) return err;
      cv_.wait_for(lock, 5ms);
    }
    ++taken_;
    return {};
  }
  // The first Wait makes waits_ 1, so 1 > 0 lets the tick be issued (issued_ 1). The loop takes
  // it, does its work and waits again (waits_ 2), and 2 > 1 ends the second wait here. Both waits
  // give up after 10 s, so a stuck loop fails the test instead of hanging it.
  void Tick() {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waits_ > issued_; }));
    ++issued_;
    cv_.notify_all();
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waits_ > issued_; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waits_ = 0;
  int issued_ = 0;
  int taken_ = 0;
};

class FakeJobs final : public Jobs {
 public:
  // Records the call before choosing its outcome, so starts also holds the attempts that end busy
  // or failing.
  StartResult Start(std::string_view id) override {
    std::lock_guard lock(mu);
    std::string account(id);
    starts.push_back(account);
    if (busy.count(account)) {
      // The page started this account between the snapshot and this call.
      running.insert(account);
      return {*Status(account), kOperationBusy};
    }
    // The account is not added to running, so a later cycle does not take the failed start for a
    // live job.
    if (failing.count(account)) return {{}, kStoreBroke};
    running.insert(account);
    return {*Status(account), {}};
  }
  Result<SyncStatus> Status(std::string_view id) override {
    std::lock_guard lock(mu);
    SyncStatus status;
    status.AccountID = std::string(id);
    status.Running = running.count(status.AccountID) > 0;
    return status;
  }
  Error RequestCancel(std::string_view id) override {
    std::lock_guard lock(mu);
    cancels.emplace_back(id);
    return {};
  }
  // Besides handing over the recorded starts, this ends all jobs by clearing running. Otherwise
  // the next cycle would find them still running and be skipped.
  std::vector<std::string> TakeStarts() {
    std::lock_guard lock(mu);
    running.clear();
    return std::exchange(starts, {});
  }

  // Recursive because Start calls Status while it already holds the lock.
  std::recursive_mutex mu;
  std::set<std::string> running;
  std::set<std::string> busy;
  std::set<std::string> failing;
  std::vector<std::string> starts;
  std::vector<std::string> cancels;
};

class FakeAccounts final : public mail::Repository {
 public:
  Result<std::vector<mail::Account>> Accounts(const Context&) override {
    if (broken) return kStoreBroke;
    auto account = [](const std::string& id, const char* status) {
      mail::Account a;
      a.ID = id;
      a.Status = status;
      return a;
    };
    // The disconnected account sits between the two connected ones, so a result of kA, kB shows
    // that it was filtered out and not merely cut off the end.
    return std::vector<mail::Account>{account(kA, "connected"), account(kOff, "disconnected"),
                                      account(kB, "connected")};
  }
  Result<mail::Counts> Counts(const Context&, const mail::ListRequest&) override {
    return kNotFound;
  }
  Result<mail::Message> Get(const Context&, const mail::MessageKey&) override { return kNotFound; }
  Result<mail::Page> List(const Context&, const mail::ListRequest&) override { return kNotFound; }
  Result<mail::Message> Update(const Context&, const mail::UpdateRequest&) override {
    return kNotFound;
  }
  // Atomic so that a test can flip it while the loop thread is reading accounts.
  std::atomic<bool> broken{false};
};

class FakeSettings final : public SettingsStore {
 public:
  explicit FakeSettings(LoadedSettings loaded) : loaded_(std::move(loaded)) {}
  LoadedSettings Load() override { return loaded_; }
  // Records the settings even when it refuses them, so an empty saved means that the scheduler
  // never got as far as writing.
  Error Save(const Settings& settings) override {
    saved.push_back(settings);
    return refuse;
  }
  std::vector<Settings> saved;
  Error refuse;

 private:
  LoadedSettings loaded_;
};

// 2030-01-01T00:00:00Z
const SystemTime kT0 = FromUnixSeconds(1893456000);

class SchedulerTest : public ::testing::Test {
 protected:
  void Make(LoadedSettings loaded) {
    settings = std::make_shared<FakeSettings>(std::move(loaded));
    auto owned = std::make_unique<ManualTicker>();
    // The raw pointer is taken before ownership moves into the scheduler; it is valid only as long
    // as that scheduler lives.
    ticker = owned.get();
    scheduler = std::make_unique<Scheduler>(
        app, jobs, accounts, settings,
        [this] {
          std::lock_guard lock(clockMu);
          return now;
        },
        std::move(owned));
  }
  void StartLoop() {
    loop = std::thread([this] { scheduler->Run(); });
  }
  void TickAt(SystemTime t) {
    SetNow(t);
    ticker->Tick();
  }
  void SetNow(SystemTime t) {
    std::lock_guard lock(clockMu);
    now = t;
  }
  std::string NextSyncAt() { return scheduler->Status(app)->NextSyncAt; }
  // Cancels before joining: the cancelled context makes Wait return its error, which lets the loop
  // end. The joinable check covers tests that never started the loop.
  void TearDown() override {
    cancel();
    if (loop.joinable()) loop.join();
  }

  // Declared ahead of app and cancel because members are initialised in declaration order and both
  // copy from this pair.
  std::pair<Context, CancelFunc> appAndCancel = WithCancel(Context::Background());
  Context app = appAndCancel.first;
  CancelFunc cancel = appAndCancel.second;
  std::shared_ptr<FakeJobs> jobs = std::make_shared<FakeJobs>();
  std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>();
  std::shared_ptr<FakeSettings> settings;
  ManualTicker* ticker = nullptr;
  std::unique_ptr<Scheduler> scheduler;
  std::thread loop;
  std::mutex clockMu;
  SystemTime now = kT0;
};

// The order matters in comparisons: accounts are started in the order in which the repository
// lists them.
const std::vector<std::string> kBoth = {kA, kB};

TEST_F(SchedulerTest, ACycleIsDueOncePerIntervalForEveryConnectedAccount) {
  Make({{true, 5, false}, {}});
  EXPECT_EQ(NextSyncAt(), "2030-01-01T00:05:00Z");
  StartLoop();
  TickAt(kT0 + 1min);
  EXPECT_TRUE(jobs->TakeStarts().empty());
  TickAt(kT0 + 5min);
  EXPECT_EQ(jobs->TakeStarts(), kBoth);
  TickAt(kT0 + 6min);
  TickAt(kT0 + 9min + 59s);
  EXPECT_TRUE(jobs->TakeStarts().empty());
  // The next cycle counts from when this one ran, not from when it was due: due at 00:10:00, run
  // at 00:10:01, so the next is at 00:15:01.
  TickAt(kT0 + 10min + 1s);
  EXPECT_EQ(jobs->TakeStarts(), kBoth);
  EXPECT_EQ(NextSyncAt(), "2030-01-01T00:15:01Z");
  EXPECT_FALSE(scheduler->Status(app)->ScheduleError);
}

// Each action restarts the interval from the current time: a start at minute 2 gives 00:07, a save
// of 60 minutes at minute 3 gives 01:03, and a cancel at minute 10 gives 01:10. The tick at minute
// 7 shows that the earlier due time no longer counts.
TEST_F(SchedulerTest, StartSaveAndCancelMoveTheNextCycle) {
  Make({{true, 5, false}, {}});
  StartLoop();
  SetNow(kT0 + 2min);
  auto started = scheduler->Start(app, kA);
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->NextSyncAt, "2030-01-01T00:07:00Z");
  EXPECT_EQ(jobs->TakeStarts(), std::vector<std::string>{kA});

  SetNow(kT0 + 3min);
  auto saved = scheduler->Save({true, 60, false});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->IntervalMinutes, 60);
  EXPECT_EQ(NextSyncAt(), "2030-01-01T01:03:00Z");
  TickAt(kT0 + 7min);
  EXPECT_TRUE(jobs->TakeStarts().empty());

  SetNow(kT0 + 10min);
  ASSERT_TRUE(scheduler->Cancel(app, ""));
  EXPECT_EQ(NextSyncAt(), "2030-01-01T01:10:00Z");
  EXPECT_TRUE(jobs->cancels.empty()) << "no job was running";
}

TEST_F(SchedulerTest, AClockSetBackResetsTheNextCycle) {
  Make({{true, 5, false}, {}});
  StartLoop();
  // Without a reset the old due time, 2030-01-01T00:05, would lie more than a day ahead and
  // synchronization would stall until then. The tick instead sets it to five minutes after the new
  // time.
  const SystemTime earlier = kT0 - 24h;
  TickAt(earlier);
  EXPECT_EQ(NextSyncAt(), "2029-12-31T00:05:00Z");
  TickAt(earlier + 5min);
  EXPECT_EQ(jobs->TakeStarts(), kBoth);
}

TEST_F(SchedulerTest, ARunningJobSkipsTheCycleWithoutAnError) {
  Make({{true, 1, false}, {}});
  jobs->running.insert(kB);
  StartLoop();
  TickAt(kT0 + 1min);
  // One running account holds back the whole cycle, so idle kA is not started either, and the due
  // time still moves on by one interval.
  EXPECT_TRUE(jobs->starts.empty());
  EXPECT_FALSE(scheduler->Status(app)->ScheduleError);
  EXPECT_EQ(NextSyncAt(), "2030-01-01T00:02:00Z");
  // A manual start for all accounts starts the idle one and leaves the other.
  ASSERT_TRUE(scheduler->Start(app, ""));
  EXPECT_EQ(jobs->TakeStarts(), std::vector<std::string>{kA});
}

TEST_F(SchedulerTest, AManualStartRacingTheCycleDoesNotAbortIt) {
  Make({{true, 5, false}, {}});
  // kA is busy but not in running, so the cycle sees no running job and goes ahead. Start then
  // answers kOperationBusy, and kB must still get its turn.
  jobs->busy.insert(kA);
  StartLoop();
  TickAt(kT0 + 5min);
  EXPECT_EQ(jobs->TakeStarts(), kBoth);
  EXPECT_FALSE(scheduler->Status(app)->ScheduleError);
}

TEST_F(SchedulerTest, AFailedCycleIsRecordedUntilTheNextGoodStart) {
  Make({{true, 5, false}, {}});
  jobs->failing.insert(kA);
  StartLoop();
  TickAt(kT0 + 5min);
  auto status = scheduler->Status(app);
  ASSERT_TRUE(status && status->ScheduleError);
  EXPECT_EQ(status->ScheduleError->Code, "STORAGE_ERROR");
  // kA comes first and fails, so kB is never attempted in this cycle.
  EXPECT_EQ(jobs->TakeStarts(), std::vector<std::string>{kA}) << "the error stops the loop";
  jobs->failing.clear();
  ASSERT_TRUE(scheduler->Start(app, kB));
  EXPECT_FALSE(scheduler->Status(app)->ScheduleError);
}

TEST_F(SchedulerTest, OnStartupRunsOneCycleEvenWithAutomaticOff) {
  Make({{false, 5, true}, {}});
  StartLoop();
  // The startup cycle runs on the first tick, long before a five-minute interval could have
  // passed.
  TickAt(kT0 + 1s);
  EXPECT_EQ(jobs->TakeStarts(), kBoth);
  TickAt(kT0 + 5min);
  TickAt(kT0 + 2h);
  EXPECT_TRUE(jobs->TakeStarts().empty());
  EXPECT_EQ(NextSyncAt(), "");
}

TEST_F(SchedulerTest, ALoadErrorStopsEveryAutomaticCycleUntilAGoodSave) {
  // Either the store reports an error, or it loads cleanly with an interval of 7, which Save
  // rejects as well. Both ask for a startup cycle, which must not run either.
  const LoadedSettings cases[] = {
      {{true, 5, true}, kStoreBroke},
      {{true, 7, true}, {}},
  };
  for (const auto& loaded : cases) {
    // Ends the previous round's thread before Make replaces the scheduler and ticker it uses. A
    // cancelled context stays cancelled, so each round needs a new one.
    TearDown();
    std::tie(app, cancel) = WithCancel(Context::Background());
    Make(loaded);
    auto current = scheduler->Settings();
    EXPECT_EQ(current.Values, Settings{});
    EXPECT_TRUE(current.LoadError);
    StartLoop();
    TickAt(kT0 + 1h);
    EXPECT_TRUE(jobs->TakeStarts().empty());
    EXPECT_EQ(NextSyncAt(), "");

    EXPECT_TRUE(scheduler->Save({true, 7, false}).error().Is(kAccountInvalid));
    EXPECT_TRUE(settings->saved.empty()) << "an invalid interval is not written";
    settings->refuse = kStoreBroke;
    EXPECT_TRUE(scheduler->Save({true, 1, false}).error().Is(kStoreBroke));
    EXPECT_TRUE(scheduler->Settings().LoadError) << "a failed save changes nothing";
    settings->refuse = {};
    SetNow(kT0 + 1h);
    // Saved at kT0 + 1h with a one-minute interval, which makes the next cycle due at exactly the
    // time of the tick below.
    ASSERT_TRUE(scheduler->Save({true, 1, false}));
    EXPECT_FALSE(scheduler->Settings().LoadError);
    TickAt(kT0 + 1h + 1min);
    EXPECT_EQ(jobs->TakeStarts(), kBoth);
  }
}

TEST_F(SchedulerTest, StartAndCancelCheckTheirAccount) {
  // No loop is started here, so every recorded start and cancel comes from a direct call.
  Make({{false, 5, false}, {}});
  EXPECT_TRUE(scheduler->Start(app, "not-a-uuid").error().Is(kAccountInvalid));
  EXPECT_TRUE(scheduler->Cancel(app, "x").error().Is(kAccountInvalid));
  EXPECT_TRUE(scheduler->Start(app, kOff).error().Is(kAccountDisconnected));
  EXPECT_TRUE(jobs->starts.empty());

  auto started = scheduler->Start(app, "");
  ASSERT_TRUE(started);
  // An empty id starts every connected account; kOff is left out of the states without causing an
  // error.
  ASSERT_EQ(started->States.size(), 2u);
  EXPECT_EQ(started->States[0].AccountID, kA);
  EXPECT_TRUE(started->States[1].Running);
  ASSERT_TRUE(scheduler->Cancel(app, kB));
  EXPECT_EQ(jobs->cancels, std::vector<std::string>{kB});

  accounts->broken = true;
  EXPECT_TRUE(scheduler->Status(app).error().Is(kStoreBroke));
}

}  // namespace
}  // namespace quorvel::synchronization
