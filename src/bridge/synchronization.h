// The Synchronization bound object: the automatic-sync settings (read and
// saved, with their own failure table) and the snapshot of every connected
// account's job with the next automatic cycle, each call behind the ready
// gate under its own deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/synchronization/scheduler.h"

namespace quorvel::bridge {

// On failure the zero settings (interval 0), never the defaults.
struct SyncSettingsResult {
  synchronization::Settings Data{false, 0, false};
  std::optional<accounts::Failure> Error;
};
// On failure the zero snapshot, whose `states` is null.
struct SyncSnapshotResult {
  synchronization::Snapshot Data;
  std::optional<accounts::Failure> Error;
};

// The settings bindings' table: an interval outside the set, the service
// unavailable, a refused directory, any other file failure (with the errno).
std::optional<accounts::Failure> SyncSettingsFailureOf(const Error& err);

Json ToJson(const synchronization::Settings& settings);
Json ToJson(const SyncSettingsResult& result);
Json ToJson(const SyncSnapshotResult& result);

class Synchronization {
 public:
  static constexpr auto kSettingsLimit = std::chrono::seconds(5);
  static constexpr auto kCallLimit = std::chrono::seconds(10);

  explicit Synchronization(Context app);

  // End of start-up: a null scheduler leaves every call ACCOUNT_DISCONNECTED.
  void Ready(std::shared_ptr<synchronization::Scheduler> scheduler);

  SyncSettingsResult Settings();
  SyncSettingsResult Save(const synchronization::Settings& settings);
  SyncSnapshotResult Status();
  SyncSnapshotResult Start(const std::string& accountID);
  SyncSnapshotResult Cancel(const std::string& accountID);

  // Registers "Synchronization.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  template <class Call>
  SyncSnapshotResult snapshotCall(Call call);

  Binding<synchronization::Scheduler> scheduler_;
};

}  // namespace quorvel::bridge
