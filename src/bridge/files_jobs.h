// The download jobs of the Files object: a table of jobs kept in memory, two
// running at once (a third is refused as busy), each on its own background
// task with its own 180 s token, readable and cancellable by identifier.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"
#include "modules/accounts/failure.h"
#include "modules/attachments/interfaces.h"

namespace quorvel::bridge {

struct FileStatus {
  std::string ID;
  bool Running = false;
  std::int64_t Current = 0;
  std::int64_t Total = 0;
  std::optional<accounts::Failure> Error;
};

std::string FileStatusJSON(const FileStatus& status);

class FileJobs {
 public:
  static constexpr std::size_t kSlots = 2;
  static constexpr std::size_t kPruneAt = 100;
  static constexpr auto kJobLimit = std::chrono::seconds(180);
  static constexpr auto kCancelWait = std::chrono::seconds(5);

  // The job's work: it reports progress and returns the job's error.
  using Work = std::function<Error(const Context& ctx, const attachments::Progress& progress)>;

  // `tasks` is the application's group: shutdown cancels and waits for jobs.
  explicit FileJobs(TaskGroup& tasks) : tasks_(tasks) {}
  FileJobs(const FileJobs&) = delete;
  FileJobs& operator=(const FileJobs&) = delete;

  // OPERATION_BUSY when both slots are taken; otherwise the new job's status.
  Result<FileStatus> Start(Work work);
  // ATTACHMENT_UNAVAILABLE for an unknown identifier.
  Result<FileStatus> Status(const std::string& id) const;
  // Cancels the job and waits up to 5 s for its task to end (TIMEOUT after).
  Error Cancel(const std::string& id);

 private:
  struct Job {
    FileStatus status;
    CancelFunc cancel;
    Gate done;
  };
  // Shared with the jobs' tasks, which may end after this object.
  struct Table {
    std::mutex mu;  // the map and every job's status
    std::map<std::string, std::shared_ptr<Job>> jobs;
    Semaphore slots{kSlots};
  };
  void Prune();

  TaskGroup& tasks_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace quorvel::bridge
