// The data location manager: owns the storage root (the control directory with
// storage.json and the single-instance lock) and the data directory; plans a
// move of the data directory and carries it out, verified, at the next start;
// measures disk use and clears old temporary files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adapters/storage/location/config.h"
#include "adapters/storage/location/file_system.h"
#include "core/context.h"
#include "core/result.h"
#include "platform/instance_lock.h"

namespace quorvel::location {

inline constexpr std::string_view kDatabaseFileName = "mailbox.db";
inline constexpr std::string_view kTemporaryFolder = "opened-attachments";
inline constexpr std::string_view kMovedTargetName = "Quorvel-data";
inline constexpr std::string_view kMovedNotice = "数据已迁移到新位置。";
inline constexpr std::string_view kMoveFailedNotice =
    "数据迁移未完成，继续使用原位置。请检查目标磁盘空间、权限或更换位置后重试。";
inline constexpr std::string_view kOldCopyLeftNotice =
    "已使用新位置；原位置仍有文件未移除，可确认后手动处理。";

// What the location side knows of the storage; the storage service adds the
// database's cache usage (and may replace the notice).
struct Snapshot {
  std::string Directory;
  std::string PendingDirectory;
  std::int64_t TotalBytes = 0;
  std::int64_t TemporaryBytes = 0;
  std::int64_t DiskTotal = 0;
  std::int64_t DiskFree = 0;
  Settings Cleaning;
  std::string LastCleanedAt;
  std::string Notice;
};

class Manager {
 public:
  // Creates the root (0700), resolves it to the control directory, takes the
  // single-instance lock and reads storage.json. The lock is released again
  // when anything after it fails.
  static Result<std::unique_ptr<Manager>> Open(const std::string& root,
                                               std::shared_ptr<FileSystem> fs = nullptr);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::string& ControlDirectory() const { return control_; }
  const std::string& Directory() const { return config_.Directory; }
  const std::string& Pending() const { return config_.Pending; }
  const Config& Configuration() const { return config_; }
  const std::string& Notice() const { return notice_; }

  Result<Snapshot> TakeSnapshot(const Context& ctx);
  Result<void> SaveSettings(const Settings& settings);
  Result<void> MarkCleaned(const std::string& time);
  // Validates `folder` as a destination and plans the move to its
  // "Quorvel-data"; nothing is copied until ApplyPending at the next start.
  Result<void> PlanMove(const Context& ctx, const std::string& folder);
  Result<void> CancelMove();
  // Carries out a planned move; on failure the old directory stays in use,
  // untouched, and the notice says so.
  Result<void> ApplyPending(const Context& ctx);
  // Deletes files of the temporary folder modified before `cutoff` (Unix
  // seconds) and at least a minute ago.
  Result<void> ClearTemporary(const Context& ctx, std::int64_t cutoff);
  // Releases the lock; later calls do nothing.
  void Close();

 private:
  Manager(std::shared_ptr<FileSystem> fs, std::string control, platform::InstanceLock lock);

  Result<void> Save(const Config& next);
  // Resolves `folder` to its final path; with a probe prefix, also proves it
  // writable by creating and deleting a file named prefix, random text, suffix.
  Result<std::string> Resolve(const std::string& folder, const std::string& probePrefix,
                              const std::string& probeSuffix);
  Result<std::string> Destination(const std::string& folder);
  Result<void> Move(const Context& ctx);

  std::shared_ptr<FileSystem> fs_;
  std::string control_;
  Config config_;
  std::string notice_;
  platform::InstanceLock lock_;
};

}  // namespace quorvel::location
