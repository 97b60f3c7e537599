// Where each mode keeps its files under the storage root (the application-data
// directory joined with "Quorvel"): the location manager's root, preview
// mode's fixed data directory, and the shell's own state kept beside
// storage.json (the window's website data, the HTTP bridge's last port),
// which a move of the data directory never carries along.
#pragma once

#include <string>

#include "app/mode.h"
#include "core/result.h"

namespace quorvel::app {

struct StoragePaths {
  // <application data>/Quorvel.
  std::string root;
  // The location manager's root: `root`, or root/preview-storage in preview mode.
  std::string managerRoot;
  // Preview mode's data directory, root/preview (unused in normal mode).
  std::string previewData;

  // The window's web storage (the page's preferences), one per mode.
  std::string WebsiteData() const;
  // The port the HTTP bridge served on last, one per mode.
  std::string BridgePortFile() const;
};

// Fails when there is no application-data directory.
Result<StoragePaths> StoragePathsFor(Mode mode);

// Creates `path` and its missing parents, each readable by the owner only (0700).
Result<void> MakePrivateDirectory(const std::string& path);

}  // namespace quorvel::app
