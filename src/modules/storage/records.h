// The records of storage management: the cleaning settings, the cache sizes
// the database reports, the snapshot the page shows and a cleaning's result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::storage {

// Cleaning settings, kept in storage.json and exchanged with the page.
struct Settings {
  bool Automatic = false;
  std::int64_t RetentionDays = 30;
  bool Images = true;
  bool Attachments = true;
  bool Temporary = true;

  bool operator==(const Settings&) const = default;
};

// 7, 30 or 90 days, and automatic cleaning names at least one category.
bool ValidSettings(const Settings& settings);

// Byte counts of the caches inside the database.
struct CacheUsage {
  std::int64_t ImagesBytes = 0;
  std::int64_t AttachmentBytes = 0;
  std::int64_t CleanableImages = 0;
  std::int64_t CleanableAttachments = 0;
  std::int64_t AnalysisBytes = 0;
  std::int64_t ReusableBytes = 0;

  bool operator==(const CacheUsage&) const = default;
};

struct Snapshot {
  std::string Directory;
  std::string PendingDirectory;
  std::int64_t TotalBytes = 0;
  std::int64_t TemporaryBytes = 0;
  std::int64_t DiskTotal = 0;
  std::int64_t DiskFree = 0;
  CacheUsage Usage;
  storage::Settings Settings;
  std::string LastCleanedAt;
  std::string Notice;
};

struct CleanResult {
  std::int64_t ReleasedBytes = 0;
  std::string Notice;
};

// Cleaning categories: "temporary" is the temporary attachment copies and the
// cached analyses; "all" is the three together.
inline constexpr std::string_view kImages = "images";
inline constexpr std::string_view kAttachments = "attachments";
inline constexpr std::string_view kTemporary = "temporary";
inline constexpr std::string_view kAll = "all";

bool ValidCategory(std::string_view category);

}  // namespace quorvel::storage
