// The status record of an account's receive job as the page sees it, and the
// status together with the error of starting one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::synchronization {

struct SyncStatus {
  std::string RunID;
  std::string StartedAt;
  std::string CompletedAt;
  bool Queued = false;
  bool Cancelling = false;
  std::string AccountID;
  bool Running = false;
  std::int64_t Saved = 0;
  std::int64_t Skipped = 0;
  bool HasMore = false;
  std::optional<accounts::Failure> Error;

  bool operator==(const SyncStatus&) const = default;
};

// The status together with the error of Start (the running job's status on BUSY).
struct StartResult {
  SyncStatus Status;
  quorvel::Error Err;
};

}  // namespace quorvel::synchronization
