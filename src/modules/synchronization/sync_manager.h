// Receive jobs: at most one per account and two running at once, each bounded
// to 120 seconds and derived from the application's token, with a status
// record per account that the page polls and a cancel that may wait for the
// job's end. Every job runs as a task of the application's TaskGroup.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/receiving.h"
#include "modules/synchronization/jobs.h"

namespace quorvel::synchronization {

class SyncManager : public Jobs {
 public:
  static constexpr std::size_t kWorkers = 2;
  static constexpr std::size_t kMaxAccounts = 100;
  static constexpr auto kRunLimit = std::chrono::seconds(120);

  // One receive run of an account; `onIncoming` is called after each message is stored.
  using Receive = std::function<accounts::ReceiveOutcome(
      const Context& ctx, std::string_view accountID,
      const std::function<void(const accounts::Incoming&)>& onIncoming)>;

  // Jobs start as tasks of `tasks`, whose context is the application's token.
  SyncManager(TaskGroup& tasks, Receive receive);
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  StartResult Start(std::string_view accountID) override;
  Result<SyncStatus> Status(std::string_view accountID) override;
  // Asks the job to stop and returns at once.
  quorvel::Error RequestCancel(std::string_view accountID) override;
  // Asks the job to stop and waits for its end, or for `ctx`.
  quorvel::Error Cancel(const Context& ctx, std::string_view accountID);

 private:
  struct Job {
    SyncStatus status;
    CancelFunc cancel;
    Gate done;
  };
  void Run(const std::shared_ptr<Job>& job, const Context& ctx);
  void Complete(Job& job, const accounts::ReceiveResult& result, const quorvel::Error& err);

  TaskGroup& tasks_;
  Receive receive_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs_;
  Semaphore workers_{kWorkers};
};

}  // namespace quorvel::synchronization
