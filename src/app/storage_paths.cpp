/*
 * Derives the paths of each mode by joining fixed names to the platform's application-data
 * directory; StoragePathsFor only computes them, and MakePrivateDirectory does the creating.
 */
#include "app/storage_paths.h"

#include "adapters/storage/location/config.h"
#include "adapters/storage/location/file_system.h"
#include "platform/directories.h"

namespace quorvel::app {

namespace {

constexpr std::string_view kStorageRootName = "Quorvel";
constexpr std::string_view kPreviewStorageName = "preview-storage";
constexpr std::string_view kPreviewDataName = "preview";
constexpr std::string_view kWebsiteDataName = "webview";
constexpr std::string_view kBridgePortName = "bridge-port";

}  // namespace

std::string StoragePaths::WebsiteData() const {
  return location::JoinPath(managerRoot, kWebsiteDataName);
}

std::string StoragePaths::BridgePortFile() const {
  return location::JoinPath(managerRoot, kBridgePortName);
}

Result<StoragePaths> StoragePathsFor(Mode mode) {
  auto base = platform::ApplicationDataDirectory();
  if (!base) return base.error();
  StoragePaths paths;
  paths.root = location::JoinPath(*base, kStorageRootName);
  // Preview gets its own manager root, so the website data and bridge port built from it stay
  // apart from normal mode's: with root /d/Quorvel the port file is
  // /d/Quorvel/preview-storage/bridge-port in preview and /d/Quorvel/bridge-port otherwise.
  paths.managerRoot =
      mode == Mode::Preview ? location::JoinPath(paths.root, kPreviewStorageName) : paths.root;
  paths.previewData = location::JoinPath(paths.root, kPreviewDataName);
  return paths;
}

Result<void> MakePrivateDirectory(const std::string& path) {
  return location::SystemFileSystem().CreateDirectories(path, 0700);
}

}  // namespace quorvel::app
