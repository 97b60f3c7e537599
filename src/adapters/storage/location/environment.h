// The location manager as the storage service's environment: its snapshot
// (without the database's usage), settings, cleaning mark, moves and
// temporary files.
#pragma once

#include <memory>

#include "adapters/storage/location/manager.h"
#include "modules/storage/interfaces.h"

namespace quorvel::location {

class Environment final : public storage::Environment {
 public:
  explicit Environment(std::shared_ptr<Manager> manager) : manager_(std::move(manager)) {}

  Result<storage::Snapshot> Snapshot(const Context& ctx) override;
  storage::Snapshot Kept() override;
  Result<void> SaveSettings(const storage::Settings& settings) override;
  Result<void> MarkCleaned(const std::string& time) override;
  Result<void> PlanMove(const Context& ctx, const std::string& folder) override;
  Result<void> CancelMove() override;
  Result<void> ClearTemporary(const Context& ctx, std::int64_t cutoff) override;

 private:
  std::shared_ptr<Manager> manager_;
};

}  // namespace quorvel::location
