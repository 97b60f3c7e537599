// What the storage service needs: the store, which measures and clears the
// caches inside the database and compacts it, and the environment (the
// location manager), which measures files, keeps the settings and plans moves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "modules/storage/records.h"

namespace quorvel::storage {

class Repository {
 public:
  virtual ~Repository() = default;
  virtual Result<CacheUsage> StorageUsage(const Context& ctx) = 0;
  // Clears one category's cache entries stored before `cutoff` (Unix seconds),
  // all of them or none.
  virtual Result<void> ClearStorageCache(const Context& ctx, std::string_view category,
                                         std::int64_t cutoff) = 0;
  // Rebuilds the database file and truncates its write-ahead log.
  virtual Result<void> CompactStorage(const Context& ctx) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // Everything but `Usage`.
  virtual Result<storage::Snapshot> Snapshot(const Context& ctx) = 0;
  // Only what is kept without measuring: the settings, the pending move and
  // the last cleaning time.
  virtual storage::Snapshot Kept() = 0;
  virtual Result<void> SaveSettings(const Settings& settings) = 0;
  virtual Result<void> MarkCleaned(const std::string& time) = 0;
  virtual Result<void> PlanMove(const Context& ctx, const std::string& folder) = 0;
  virtual Result<void> CancelMove() = 0;
  // Removes temporary files older than `cutoff`; kOperationInProgress when
  // some could not be removed (they are kept).
  virtual Result<void> ClearTemporary(const Context& ctx, std::int64_t cutoff) = 0;
};

}  // namespace quorvel::storage
