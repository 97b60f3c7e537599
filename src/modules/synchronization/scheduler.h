// The sync scheduler: decides when every connected account is synchronised
// automatically (once at start-up, then every interval), keeps the settings
// that govern it, and gives the page one snapshot of every connected
// account's job with the time of the next automatic cycle. Jobs are started
// and cancelled only through the receive jobs (Jobs).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "modules/accounts/failure.h"
#include "modules/mail/repository.h"
#include "modules/synchronization/jobs.h"
#include "modules/synchronization/settings.h"
#include "modules/synchronization/ticker.h"

namespace quorvel::synchronization {

struct Snapshot {
  // One per connected account, in the store's account order.
  std::vector<SyncStatus> States;
  // RFC 3339 to the second in UTC; empty when automatic synchronisation is off
  // or the settings could not be loaded.
  std::string NextSyncAt;
  std::optional<accounts::Failure> ScheduleError;
};

// The settings in force and why loading the file failed, if it did.
struct CurrentSettings {
  Settings Values;
  quorvel::Error LoadError;
};

class Scheduler {
 public:
  static constexpr auto kCycleLimit = std::chrono::seconds(10);
  static constexpr auto kTick = std::chrono::seconds(1);

  using Clock = std::function<SystemTime()>;

  // `app` is the application's token: Run ends with it and every automatic
  // cycle derives its deadline from it. The settings are loaded here.
  Scheduler(Context app, std::shared_ptr<Jobs> jobs, std::shared_ptr<mail::Repository> accounts,
            std::shared_ptr<SettingsStore> settingsStore, Clock clock = Now,
            std::unique_ptr<Ticker> ticker = nullptr);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The loop: the start-up cycle, then one check per tick until the token ends.
  void Run();
  CurrentSettings Settings();
  Result<synchronization::Settings> Save(const synchronization::Settings& settings);
  Result<Snapshot> Status(const Context& ctx);
  // An empty `accountID` means every connected account.
  Result<Snapshot> Start(const Context& ctx, std::string_view accountID);
  Result<Snapshot> Cancel(const Context& ctx, std::string_view accountID);

 private:
  Result<Snapshot> start(const Context& ctx, std::string_view accountID, bool automatic);
  void cycle();
  // Under mu_.
  Result<Snapshot> snapshot(const Context& ctx, std::vector<mail::Account>* connected);
  SystemTime afterInterval() const;

  Context app_;
  std::shared_ptr<Jobs> jobs_;
  std::shared_ptr<mail::Repository> accounts_;
  std::shared_ptr<SettingsStore> settingsStore_;
  Clock clock_;
  std::unique_ptr<Ticker> ticker_;

  std::mutex mu_;
  synchronization::Settings settings_;
  quorvel::Error settingsError_;
  SystemTime next_;
  std::optional<accounts::Failure> lastError_;
};

}  // namespace quorvel::synchronization
