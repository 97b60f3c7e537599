/*
 * Presents the location manager in the storage module's own types. Snapshot and Kept both build a
 * storage::Snapshot, the first from a snapshot the manager takes under the caller's context, which
 * can fail, the second from the configuration alone. The remaining methods forward their arguments
 * and return the manager's result as it is.
 */
#include "adapters/storage/location/environment.h"

namespace quorvel::location {

Result<storage::Snapshot> Environment::Snapshot(const Context& ctx) {
  auto taken = manager_->TakeSnapshot(ctx);
  if (!taken) return taken.error();
  storage::Snapshot snapshot;
  // taken is a local result, so its strings can be moved out; Kept has to copy, because it reads
  // through a const reference.
  snapshot.Directory = std::move(taken->Directory);
  snapshot.PendingDirectory = std::move(taken->PendingDirectory);
  snapshot.TotalBytes = taken->TotalBytes;
  snapshot.TemporaryBytes = taken->TemporaryBytes;
  snapshot.DiskTotal = taken->DiskTotal;
  snapshot.DiskFree = taken->DiskFree;
  snapshot.Settings = taken->Cleaning;
  snapshot.LastCleanedAt = std::move(taken->LastCleanedAt);
  snapshot.Notice = std::move(taken->Notice);
  return snapshot;
}

// Byte counts, disk figures and Notice are left as a new storage::Snapshot has them, so they must
// not be read as measurements.
storage::Snapshot Environment::Kept() {
  const Config& config = manager_->Configuration();
  storage::Snapshot snapshot;
  snapshot.Directory = config.Directory;
  snapshot.PendingDirectory = config.Pending;
  snapshot.Settings = config.Cleaning;
  snapshot.LastCleanedAt = config.LastCleaned;
  return snapshot;
}

Result<void> Environment::SaveSettings(const storage::Settings& settings) {
  return manager_->SaveSettings(settings);
}

Result<void> Environment::MarkCleaned(const std::string& time) {
  return manager_->MarkCleaned(time);
}

Result<void> Environment::PlanMove(const Context& ctx, const std::string& folder) {
  return manager_->PlanMove(ctx, folder);
}

Result<void> Environment::CancelMove() {
  return manager_->CancelMove();
}

Result<void> Environment::ClearTemporary(const Context& ctx, std::int64_t cutoff) {
  return manager_->ClearTemporary(ctx, cutoff);
}

}  // namespace quorvel::location
