// The storage service: how much room the data takes, cleaning the caches by
// hand or automatically (with compaction of the database when the volume has
// room for it), the cleaning settings, and relaying planned moves of the data
// directory. One operation at a time: each tries the service's lock and
// answers "storage operation in progress" when it is taken.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "modules/storage/interfaces.h"

namespace quorvel::storage {

inline constexpr std::string_view kTemporaryKeptNotice = "缓存已清理；正在使用的临时文件已保留。";
inline constexpr std::string_view kCompactFailedNotice =
    "缓存已清理，数据库空间整理未完成，请稍后重试清理。";
inline constexpr std::string_view kNoRoomNotice =
    "缓存已清理；磁盘空间不足，数据库空闲空间将供后续邮件复用。";
inline constexpr std::string_view kAutomaticFailedNotice = "自动清理未完成，将在下次检查时重试。";

class Service {
 public:
  static constexpr auto kCheckEvery = std::chrono::hours(1);
  static constexpr auto kAutomaticLimit = std::chrono::minutes(10);
  static constexpr auto kRecentCleaning = std::chrono::hours(24);
  // Compaction needs room for a second copy of the data and some headroom.
  static constexpr std::int64_t kCompactionHeadroom = 16ll * 1024 * 1024;

  using Clock = std::function<SystemTime()>;

  // `cleaned` is called after every cleaning, whatever its outcome.
  Service(std::shared_ptr<Repository> repository, std::shared_ptr<Environment> environment,
          std::function<void()> cleaned, Clock clock = Now);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Result<storage::Snapshot> Snapshot(const Context& ctx);
  Result<void> Save(const Settings& settings);
  Result<void> PlanMove(const Context& ctx, const std::string& folder);
  Result<void> CancelMove();
  // Clears everything of `category` cached up to now.
  Result<CleanResult> Clean(const Context& ctx, std::string_view category);
  // One check of the automatic cleaning: skipped while another operation
  // runs, when automatic cleaning is off, or within 24 hours of the last one
  // (decided from the kept settings, without measuring the directory).
  void CleanAutomatically(const Context& app);
  // The automatic loop: a check now and then every hour until `app` ends.
  void Run(const Context& app);

 private:
  // With mu_ held.
  Result<storage::Snapshot> snapshot(const Context& ctx);
  Result<CleanResult> clean(const Context& ctx, const std::vector<std::string_view>& categories,
                            std::int64_t cutoff);

  std::shared_ptr<Repository> repository_;
  std::shared_ptr<Environment> environment_;
  std::function<void()> cleaned_;
  Clock clock_;
  std::mutex mu_;  // only ever tried
  std::string notice_;
};

}  // namespace quorvel::storage
