// The sync scheduler's settings file, sync-settings.json in the data
// directory: one JSON object with exactly the three keys, indented by two
// spaces, no trailing newline, read through a 4,097-byte bound and replaced
// whole through a temporary file beside it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adapters/storage/location/file_system.h"
#include "modules/synchronization/settings.h"

namespace quorvel::preferences {

inline constexpr std::string_view kSyncSettingsFileName = "sync-settings.json";
inline constexpr std::size_t kMaxSyncSettingsBytes = 4096;

// The file's text for `settings`.
std::string EncodeSyncSettings(const synchronization::Settings& settings);
// Decodes the file's text onto the defaults: an unknown or repeated key or a
// wrong type is a decoding error; text after the object, more than 4,096
// bytes or an interval outside the allowed set is ACCOUNT_INVALID.
synchronization::LoadedSettings DecodeSyncSettings(std::string_view text);

class Sync final : public synchronization::SettingsStore {
 public:
  // `directory` is the data directory; the real file system when `fs` is null.
  explicit Sync(std::string directory, std::shared_ptr<location::FileSystem> fs = nullptr);

  synchronization::LoadedSettings Load() override;
  quorvel::Error Save(const synchronization::Settings& settings) override;

 private:
  std::string directory_;
  std::shared_ptr<location::FileSystem> fs_;
};

}  // namespace quorvel::preferences
