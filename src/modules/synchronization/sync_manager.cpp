/*
 * Runs receive jobs in the background. Start files a job under its account and hands Run to the
 * TaskGroup; Run waits for a worker slot, receives, and lets Complete write the final status
 * before the done gate opens for Cancel. mu_ guards jobs_ and the changing status fields, and is
 * not held while waiting or receiving, so Status can be polled meanwhile.
 */
#include "modules/synchronization/sync_manager.h"

#include "core/codes.h"
#include "core/time.h"
#include "core/unexpected.h"
#include "modules/accounts/validation.h"

namespace quorvel::synchronization {

SyncManager::SyncManager(TaskGroup& tasks, Receive receive)
    : tasks_(tasks), receive_(std::move(receive)) {}

// A finished job's record is replaced by the new one, and records are never removed, so
// kMaxAccounts counts accounts seen, not jobs running: with 100 on file, a 101st account is
// refused while known ones can start again. That refusal carries an empty status, which tells it
// from a job already running.
StartResult SyncManager::Start(std::string_view accountID) {
  if (!accounts::ValidID(accountID)) return {{}, kAccountInvalid};
  std::lock_guard lock(mu_);
  auto found = jobs_.find(accountID);
  if (found != jobs_.end() && found->second->status.Running) {
    return {found->second->status, kOperationBusy};
  }
  if (found == jobs_.end() && jobs_.size() >= kMaxAccounts) {
    return {{}, kOperationBusy};
  }
  auto job = std::make_shared<Job>();
  auto [ctx, cancel] = WithCancel(tasks_.context());
  const std::string now = FormatRFC3339Nano(Now());
  job->status.AccountID = std::string(accountID);
  job->status.Running = true;
  job->status.Queued = true;
  job->status.RunID = now;
  job->status.StartedAt = now;
  job->cancel = cancel;
  jobs_[std::string(accountID)] = job;
  SyncStatus started = job->status;
  if (!tasks_.Go([this, job, ctx = ctx](const Context&) { Run(job, ctx); })) {
    // Shutting down: the job ends at once with the token's error.
    cancel();
    Complete(*job, {}, tasks_.context().Err() ? tasks_.context().Err() : Error(Canceled));
    job->done.Open();
    started = job->status;
  }
  return {started, {}};
}

void SyncManager::Run(const std::shared_ptr<Job>& job, const Context& ctx) {
  // Declared first and so destroyed last: when the gate opens, the slot is released, mu_ is
  // unlocked and the status is final.
  struct Finish {
    Job& job;
    ~Finish() {
      job.cancel();
      job.done.Open();
    }
  } finish{*job};
  if (Error err = workers_.Acquire(ctx)) {
    std::lock_guard lock(mu_);
    Complete(*job, {}, err);
    return;
  }
  struct Slot {
    Semaphore& s;
    ~Slot() { s.Release(); }
  } slot{workers_};
  {
    std::lock_guard lock(mu_);
    job->status.Queued = false;
  }
  // The 120 seconds start once a slot is held; time spent queued does not count.
  auto [run, release] = WithTimeout(ctx, kRunLimit);
  accounts::ReceiveOutcome outcome;
  try {
    outcome = receive_(run, job->status.AccountID, [&](const accounts::Incoming& incoming) {
      std::lock_guard lock(mu_);
      if (incoming.Skipped) {
        ++job->status.Skipped;
      } else {
        ++job->status.Saved;
      }
    });
  } catch (...) {
    // The job fails, not the process: its status carries the failure.
    outcome.Err = CurrentException();
  }
  release();
  std::lock_guard lock(mu_);
  Complete(*job, outcome.Result, outcome.Err);
}

void SyncManager::Complete(Job& job, const accounts::ReceiveResult& result, const Error& err) {
  job.status.Running = false;
  job.status.Queued = false;
  job.status.Cancelling = false;
  job.status.HasMore = result.HasMore;
  job.status.Error = accounts::FailureOf(err);
  job.status.CompletedAt = FormatRFC3339Nano(Now());
}

// An account without a job gets an idle record, not an error, since the scheduler gives up its
// whole snapshot on an error.
Result<SyncStatus> SyncManager::Status(std::string_view accountID) {
  if (!accounts::ValidID(accountID)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  auto found = jobs_.find(accountID);
  if (found == jobs_.end()) {
    SyncStatus none;
    none.AccountID = std::string(accountID);
    return none;
  }
  return found->second->status;
}

Error SyncManager::RequestCancel(std::string_view accountID) {
  if (!accounts::ValidID(accountID)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  auto found = jobs_.find(accountID);
  if (found != jobs_.end() && found->second->status.Running) {
    found->second->status.Cancelling = true;
    found->second->cancel();
  }
  return {};
}

// The wait happens outside mu_, which the job needs to complete; holding it would deadlock. The
// shared pointer keeps this job alive even if Start replaces it in jobs_ meanwhile.
Error SyncManager::Cancel(const Context& ctx, std::string_view accountID) {
  if (!accounts::ValidID(accountID)) return kAccountInvalid;
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    auto found = jobs_.find(accountID);
    if (found == jobs_.end()) return {};
    job = found->second;
    job->status.Cancelling = job->status.Running;
    job->cancel();
  }
  return job->done.Wait(ctx);
}

}  // namespace quorvel::synchronization
