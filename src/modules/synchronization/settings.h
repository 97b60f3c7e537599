// The three user settings of automatic synchronisation, the intervals they may
// name, and the store that keeps them (a small JSON file in the data directory).
#pragma once

#include <cstdint>

#include "core/error.h"

namespace quorvel::synchronization {

struct Settings {
  bool Automatic = false;
  std::int64_t IntervalMinutes = 5;
  bool OnStartup = false;

  bool operator==(const Settings&) const = default;
};

// 1, 5, 10, 15, 30 or 60 minutes.
bool ValidInterval(std::int64_t minutes);

// What Load found: the values decoded so far, and why it stopped (empty when
// the file was read whole, or there was none).
struct LoadedSettings {
  Settings Values;
  quorvel::Error Err;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual LoadedSettings Load() = 0;
  virtual quorvel::Error Save(const Settings& settings) = 0;
};

}  // namespace quorvel::synchronization
