/*
 * Reports storage use and clears caches, joining what the repository knows of the database with
 * what the environment knows of the data directory. Operations take mu_ by trying it, and the
 * private helpers expect it held, so these must not lock again. Manual and automatic cleaning
 * share one path: measure, clear each category, measure, compact if there is room, measure, record
 * the time. The notice of the last cleaning stays in notice_ and shows up in later snapshots.
 */
#include "modules/storage/service.h"

#include "modules/storage/errors.h"

namespace quorvel::storage {

namespace {

bool IncludesTemporaryFiles(std::string_view category) {
  return category == kAll || category == kTemporary;
}

}  // namespace

Service::Service(std::shared_ptr<Repository> repository, std::shared_ptr<Environment> environment,
                 std::function<void()> cleaned, Clock clock)
    : repository_(std::move(repository)),
      environment_(std::move(environment)),
      cleaned_(std::move(cleaned)),
      clock_(std::move(clock)) {}

Result<storage::Snapshot> Service::snapshot(const Context& ctx) {
  auto snapshot = environment_->Snapshot(ctx);
  if (!snapshot) return snapshot;
  auto usage = repository_->StorageUsage(ctx);
  if (!usage) return usage.error();
  snapshot->Usage = *usage;
  if (!notice_.empty()) snapshot->Notice = notice_;
  return snapshot;
}

Result<storage::Snapshot> Service::Snapshot(const Context& ctx) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return kOperationInProgress;
  return snapshot(ctx);
}

Result<void> Service::Save(const Settings& settings) {
  if (!ValidSettings(settings)) return kInvalidSettings;
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return kOperationInProgress;
  return environment_->SaveSettings(settings);
}

Result<void> Service::PlanMove(const Context& ctx, const std::string& folder) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return kOperationInProgress;
  return environment_->PlanMove(ctx, folder);
}

Result<void> Service::CancelMove() {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return kOperationInProgress;
  return environment_->CancelMove();
}

Result<CleanResult> Service::Clean(const Context& ctx, std::string_view category) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return kOperationInProgress;
  if (!ValidCategory(category)) return kInvalidSettings;
  // Everything cached up to this second goes.
  return clean(ctx, {category}, UnixSeconds(clock_()) + 1);
}

Result<CleanResult> Service::clean(const Context& ctx,
                                   const std::vector<std::string_view>& categories,
                                   std::int64_t cutoff) {
  // A destructor makes the callback fire on the early error returns too, when some caches may
  // already be cleared. It runs while the caller still holds mu_, so the callback must not call
  // back into the service.
  struct Notify {
    const std::function<void()>& cleaned;
    ~Notify() {
      if (cleaned) cleaned();
    }
  } notify{cleaned_};

  auto before = snapshot(ctx);
  if (!before) return before.error();
  std::string notice;
  for (auto category : categories) {
    if (auto cleared = repository_->ClearStorageCache(ctx, category, cutoff); !cleared) {
      return cleared.error();
    }
    if (!IncludesTemporaryFiles(category)) continue;
    if (auto cleared = environment_->ClearTemporary(ctx, cutoff); !cleared) {
      if (!cleared.error().Is(kOperationInProgress)) return cleared.error();
      notice = kTemporaryKeptNotice;
    }
  }
  auto middle = snapshot(ctx);
  if (!middle) return middle.error();
  // With 100 MiB of data, compaction needs 216 MiB free. A notice set here replaces the one about
  // kept temporary files.
  if (middle->DiskFree >= 2 * middle->TotalBytes + kCompactionHeadroom) {
    if (!repository_->CompactStorage(ctx)) notice = kCompactFailedNotice;
  } else {
    notice = kNoRoomNotice;
  }
  auto after = snapshot(ctx);
  if (!after) return after.error();
  notice_ = notice;
  // Reached even when compaction failed or was skipped, but not after a failed clearing or
  // measurement: those leave LastCleanedAt alone, so the next automatic check tries again.
  if (auto marked = environment_->MarkCleaned(FormatRFC3339(clock_())); !marked) {
    return marked.error();
  }
  // Data written meanwhile can outweigh what was cleared: 500 bytes before and 520 after reports
  // 0, not -20.
  const std::int64_t released = before->TotalBytes - after->TotalBytes;
  return CleanResult{released > 0 ? released : 0, notice};
}

void Service::CleanAutomatically(const Context& app) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return;
  // The decision needs only what is kept: measuring the data directory here
  // would hold the lock, and refuse the page's calls, at every check.
  const storage::Snapshot current = environment_->Kept();
  if (!current.Settings.Automatic) return;
  const SystemTime now = clock_();
  // A time that does not parse lets the cleaning go ahead. A cleaning 23 hours ago stops here; one
  // exactly 24 hours ago does not.
  if (auto last = ParseRFC3339(current.LastCleanedAt)) {
    // A time in the future (a clock set back since) is not a recent cleaning.
    if (*last <= now && now - *last < kRecentCleaning) return;
  }
  std::vector<std::string_view> categories;
  if (current.Settings.Images) categories.push_back(kImages);
  if (current.Settings.Attachments) categories.push_back(kAttachments);
  if (current.Settings.Temporary) categories.push_back(kTemporary);
  // A retention of 30 days puts the cutoff 720 hours before now.
  const auto retention = std::chrono::hours(24) * current.Settings.RetentionDays;
  auto [ctx, cancel] = WithTimeout(app, kAutomaticLimit);
  auto cleaned = clean(ctx, categories, UnixSeconds(now - retention));
  cancel();
  if (!cleaned) notice_ = kAutomaticFailedNotice;
}

void Service::Run(const Context& app) {
  do {
    CleanAutomatically(app);
  } while (!SleepFor(app, kCheckEvery));
}

}  // namespace quorvel::storage
