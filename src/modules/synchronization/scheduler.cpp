/*
 * Starts receive jobs for connected accounts on a timer or on request, and reports their state.
 * Run calls cycle, which goes through the same start as the public Start, differing only in the
 * automatic flag; start and Cancel work from a snapshot taken first and return a fresh one on
 * success. mu_ guards the settings, next_ and lastError_, and is held across calls to the
 * repository and the jobs, so those must not call back into the scheduler.
 */
#include "modules/synchronization/scheduler.h"

#include "core/codes.h"
#include "core/uuid.h"

namespace quorvel::synchronization {

namespace {

constexpr std::string_view kConnected = "connected";

bool ValidAccountFilter(std::string_view accountID) {
  return accountID.empty() || ValidUUID(accountID);
}

}  // namespace

bool ValidInterval(std::int64_t minutes) {
  switch (minutes) {
    case 1:
    case 5:
    case 10:
    case 15:
    case 30:
    case 60:
      return true;
    default:
      return false;
  }
}

// An interval outside the list is treated like a failed load. settings_ is settled before next_ is
// computed, as afterInterval reads it; the defaults give now plus 5 minutes.
Scheduler::Scheduler(Context app, std::shared_ptr<Jobs> jobs,
                     std::shared_ptr<mail::Repository> accounts,
                     std::shared_ptr<SettingsStore> settingsStore, Clock clock,
                     std::unique_ptr<Ticker> ticker)
    : app_(std::move(app)),
      jobs_(std::move(jobs)),
      accounts_(std::move(accounts)),
      settingsStore_(std::move(settingsStore)),
      clock_(std::move(clock)),
      ticker_(ticker ? std::move(ticker) : std::make_unique<IntervalTicker>(kTick)) {
  auto loaded = settingsStore_->Load();
  if (!loaded.Err && !ValidInterval(loaded.Values.IntervalMinutes)) loaded.Err = kAccountInvalid;
  if (loaded.Err) {
    // Whatever the file held, nothing runs on its own until a good Save.
    settings_ = synchronization::Settings{};
    settingsError_ = loaded.Err;
  } else {
    settings_ = loaded.Values;
  }
  next_ = afterInterval();
}

SystemTime Scheduler::afterInterval() const {
  return clock_() + std::chrono::minutes(settings_.IntervalMinutes);
}

CurrentSettings Scheduler::Settings() {
  std::lock_guard lock(mu_);
  return {settings_, settingsError_};
}

// The store is written first, so a failed write leaves the settings in force, their error and
// next_ as they were. A good one restarts the countdown: saving 15 minutes at 12:03 makes the next
// cycle due at 12:18.
Result<synchronization::Settings> Scheduler::Save(const synchronization::Settings& settings) {
  if (!ValidInterval(settings.IntervalMinutes)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  if (Error err = settingsStore_->Save(settings)) return err;
  settings_ = settings;
  settingsError_ = {};
  next_ = afterInterval();
  return settings_;
}

void Scheduler::Run() {
  bool onStartup = false;
  {
    std::lock_guard lock(mu_);
    onStartup = !settingsError_ && settings_.OnStartup;
  }
  // Runs outside the lock because start takes mu_ itself, and a std::mutex cannot be locked twice
  // by one thread.
  if (onStartup) cycle();
  while (!ticker_->Wait(app_)) {
    const SystemTime tick = clock_();
    bool due = false;
    {
      std::lock_guard lock(mu_);
      const auto interval = std::chrono::minutes(settings_.IntervalMinutes);
      // The wall clock was set back: a `next` further away than one interval
      // would hold every cycle back by the size of the jump.
      if (next_ - tick > interval) next_ = tick + interval;
      due = !settingsError_ && settings_.Automatic && tick >= next_;
      // Moved on before the cycle runs, so one that fails waits a full interval instead of
      // repeating at the next tick. Due at 12:05:00 with 5 minutes, it becomes 12:10:00.
      if (due) next_ = tick + interval;
    }
    if (due) cycle();
  }
}

// The deadline reaches only the reading of accounts, as Jobs::Start takes no context. A failure
// other than a cancellation is kept for later snapshots.
void Scheduler::cycle() {
  auto [ctx, cancel] = WithTimeout(app_, kCycleLimit);
  auto started = start(ctx, {}, true);
  cancel();
  if (!started && !started.error().Is(Canceled)) {
    std::lock_guard lock(mu_);
    lastError_ = accounts::FailureOf(started.error());
  }
}

Result<Snapshot> Scheduler::Status(const Context& ctx) {
  std::lock_guard lock(mu_);
  return snapshot(ctx, nullptr);
}

Result<Snapshot> Scheduler::Start(const Context& ctx, std::string_view accountID) {
  return start(ctx, accountID, false);
}

Result<Snapshot> Scheduler::start(const Context& ctx, std::string_view accountID, bool automatic) {
  if (!ValidAccountFilter(accountID)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  std::vector<mail::Account> connected;
  auto before = snapshot(ctx, &connected);
  if (!before) return before;
  // An automatic cycle backs off while even one account is running, and leaves lastError_ and
  // next_ untouched; a manual start merely skips the running ones.
  if (automatic) {
    for (const auto& state : before->States) {
      if (state.Running) return before;
    }
  }
  bool found = false;
  // States[i] belongs to connected[i] because snapshot appends to both in the same pass. An error
  // ends the loop, but jobs already started keep running.
  for (std::size_t i = 0; i < connected.size(); ++i) {
    const auto& id = connected[i].ID;
    if (!accountID.empty() && id != accountID) continue;
    found = true;
    if (before->States[i].Running) continue;
    auto started = jobs_->Start(id);
    // A start from elsewhere (the page's own StartSync) came in between: the
    // job runs, which is what this loop wants.
    if (started.Err && started.Err.Is(kOperationBusy) && started.Status.Running) continue;
    if (started.Err) return started.Err;
  }
  if (!accountID.empty() && !found) return kAccountDisconnected;
  lastError_.reset();
  next_ = afterInterval();
  return snapshot(ctx, nullptr);
}

Result<Snapshot> Scheduler::Cancel(const Context& ctx, std::string_view accountID) {
  if (!ValidAccountFilter(accountID)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  std::vector<mail::Account> connected;
  auto before = snapshot(ctx, &connected);
  if (!before) return before;
  for (std::size_t i = 0; i < connected.size(); ++i) {
    if (!accountID.empty() && connected[i].ID != accountID) continue;
    if (!before->States[i].Running) continue;
    if (Error err = jobs_->RequestCancel(connected[i].ID)) return err;
  }
  // Pushing the next cycle back keeps it from restarting at once what was just cancelled.
  next_ = afterInterval();
  return snapshot(ctx, nullptr);
}

Result<Snapshot> Scheduler::snapshot(const Context& ctx, std::vector<mail::Account>* connected) {
  auto accounts = accounts_->Accounts(ctx);
  if (!accounts) return accounts.error();
  Snapshot result;
  for (auto& account : *accounts) {
    if (account.Status != kConnected) continue;
    auto status = jobs_->Status(account.ID);
    if (!status) return status.error();
    result.States.push_back(std::move(*status));
    // The account is moved from last, after its ID has served the status query.
    if (connected) connected->push_back(std::move(account));
  }
  if (settings_.Automatic && !settingsError_) result.NextSyncAt = FormatRFC3339(next_);
  result.ScheduleError = lastError_;
  return result;
}

}  // namespace quorvel::synchronization
