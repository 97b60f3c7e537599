// What the scheduler needs of the receive jobs: start one, read an account's
// status, ask one to stop without waiting. The SyncManager offers it; tests
// pass jobs of their own.
#pragma once

#include <string_view>

#include "core/result.h"
#include "modules/synchronization/sync_status.h"

namespace quorvel::synchronization {

class Jobs {
 public:
  virtual ~Jobs() = default;
  virtual StartResult Start(std::string_view accountID) = 0;
  virtual Result<SyncStatus> Status(std::string_view accountID) = 0;
  virtual quorvel::Error RequestCancel(std::string_view accountID) = 0;
};

}  // namespace quorvel::synchronization
