// The Storage bound object: the storage snapshot, cleaning by category, the
// cleaning settings, choosing a new data location with the folder dialog,
// cancelling a planned move and restarting to carry it out; failures mapped
// through the storage table.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/storage/service.h"
#include "shell/desktop.h"

namespace quorvel::bridge {

struct StorageSnapshotResult {
  storage::Snapshot Data;
  std::optional<accounts::Failure> Error;
};
struct CleanResultEnvelope {
  storage::CleanResult Data;
  std::optional<accounts::Failure> Error;
};
struct StorageOperationResult {
  std::optional<accounts::Failure> Error;
};

// In order: bad settings or category, a refused destination, too little
// room, another operation running, a passed deadline; anything else
// (including both "storage unavailable" errors and cancellation) is
// STORAGE_UNAVAILABLE.
std::optional<accounts::Failure> StorageFailureOf(const Error& err);

Json ToJson(const storage::Snapshot& snapshot);
Json ToJson(const StorageSnapshotResult& result);
Json ToJson(const CleanResultEnvelope& result);
Json ToJson(const StorageOperationResult& result);

// What start-up hands over with the service.
struct StorageServices {
  std::shared_ptr<storage::Service> service;
  // The folder picker; null when there is no desktop.
  shell::Desktop* desktop = nullptr;
  // Relaunches the program (refused while the composer is open); null when
  // there is no desktop to quit.
  std::function<Result<void>()> restart;
};

class Storage {
 public:
  static constexpr auto kStatusLimit = std::chrono::seconds(30);
  static constexpr auto kCleanLimit = std::chrono::seconds(600);
  static constexpr std::string_view kChooseTitle = "选择数据保存位置";

  explicit Storage(Context app);

  // End of start-up: null services leave every call STORAGE_UNAVAILABLE.
  void Ready(std::shared_ptr<StorageServices> services);

  StorageSnapshotResult Status();
  StorageSnapshotResult Save(const storage::Settings& settings);
  CleanResultEnvelope Clean(const std::string& category);
  StorageSnapshotResult ChooseLocation();
  StorageSnapshotResult CancelMove();
  StorageOperationResult Restart();

  // Registers "Storage.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  // Waits for the gate with no deadline of its own (only shutdown ends it).
  Result<std::shared_ptr<StorageServices>> enter();

  Binding<StorageServices> services_;
};

}  // namespace quorvel::bridge
