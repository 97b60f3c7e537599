/*
 * Runs each download as a task on the shared group and publishes its progress and outcome in a
 * mutex-guarded table that callers query by identifier. Start claims a slot and inserts the record
 * before launching the task, which updates that record, frees the slot and opens the gate on which
 * Cancel waits. Finished records stay readable until pruning drops them.
 */
#include "bridge/files_jobs.h"

#include "bridge/files_failure.h"
#include "core/codes.h"
#include "core/json.h"
#include "core/uuid.h"
#include "modules/attachments/errors.h"

namespace quorvel::bridge {

std::string FileStatusJSON(const FileStatus& status) {
  json::ObjectWriter out;
  out.Field("id", status.ID)
      .Field("running", status.Running)
      .Field("current", status.Current)
      .Field("total", status.Total);
  if (status.Error) {
    json::ObjectWriter failure;
    failure.Field("code", status.Error->Code).Field("message", status.Error->Message);
    out.Field("error", std::move(failure));
  } else {
    out.Field("error", nullptr);
  }
  return out.Dump();
}

// The caller holds the table's mutex. Finished records go in identifier order, not by age, and
// only until the table is below kPruneAt: with 100 records, 2 of them running, one is erased and
// 99 remain. Running jobs are skipped so they can still be queried and cancelled.
void FileJobs::Prune() {
  auto& jobs = table_->jobs;
  for (auto it = jobs.begin(); jobs.size() >= kPruneAt && it != jobs.end();) {
    it = it->second->status.Running ? std::next(it) : jobs.erase(it);
  }
}

Result<FileStatus> FileJobs::Start(Work work) {
  auto [ctx, cancel] = WithTimeout(tasks_.context(), kJobLimit);
  auto job = std::make_shared<Job>();
  job->status.ID = NewUUID();
  job->status.Running = true;
  job->cancel = cancel;
  {
    std::lock_guard lock(table_->mu);
    Prune();
    if (!table_->slots.TryAcquire()) {
      cancel();
      return kOperationBusy;
    }
    table_->jobs[job->status.ID] = job;
  }
  // Copied before the launch, because from then on the task may write job->status, and an unlocked
  // read would race with it.
  FileStatus started = job->status;
  auto table = table_;
  bool running = tasks_.Go([table, job, ctx, cancel, work = std::move(work)](const Context&) {
    Error err;
    try {
      err = work(ctx, [&](std::int64_t current, std::int64_t total) {
        std::lock_guard lock(table->mu);
        job->status.Current = current;
        job->status.Total = total;
      });
    } catch (...) {
      err = Error::Message("attachment job failed");
    }
    {
      std::lock_guard lock(table->mu);
      job->status.Running = false;
      job->status.Error = filesFailure(err);
    }
    // The slot is free before the completion signal, so a caller that waited
    // in Cancel can start the next job at once.
    cancel();
    table->slots.Release();
    job->done.Open();
  });
  // The task will not run, so its closing steps are done here. The caller still gets a status,
  // already ended as cancelled, and not an error.
  if (!running) {
    std::lock_guard lock(table_->mu);
    job->status.Running = false;
    job->status.Error = filesFailure(Canceled);
    cancel();
    table_->slots.Release();
    job->done.Open();
    return job->status;
  }
  return started;
}

Result<FileStatus> FileJobs::Status(const std::string& id) const {
  std::lock_guard lock(table_->mu);
  auto found = table_->jobs.find(id);
  if (found == table_->jobs.end()) return attachments::kAttachmentUnavailable;
  return found->second->status;
}

Error FileJobs::Cancel(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(table_->mu);
    auto found = table_->jobs.find(id);
    if (found == table_->jobs.end()) return attachments::kAttachmentUnavailable;
    job = found->second;
    job->cancel();
  }
  // The mutex is already released: the task needs it to record its end, so waiting with it held
  // would run into the limit.
  auto [wait, release] = WithTimeout(Context::Background(), kCancelWait);
  Error err = job->done.Wait(wait);
  release();
  return err ? Error(DeadlineExceeded) : Error{};
}

}  // namespace quorvel::bridge
