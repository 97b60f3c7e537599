// What kind of volume a path lives on, and how large and how full it is.
// The kind comes from the mount table, since statfs cannot tell FUSE
// file systems apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::platform {

enum class DriveType { Fixed, Network, Optical, Ram };

// The kind of a file-system type as the mount table names it ("ext4", "nfs4",
// "fuse.sshfs"). Unknown types count as fixed local disks.
DriveType ClassifyFileSystem(std::string_view fileSystemType);

// The file-system type of the mount that holds the absolute, resolved `path`,
// read from the text of /proc/self/mountinfo (the last, innermost matching mount).
Result<std::string> MountFileSystemType(std::string_view mountInfo, std::string_view path);

// The drive type of the volume holding `path` (an absolute, resolved path).
Result<DriveType> VolumeDriveType(const std::string& path);

struct DiskSpace {
  std::uint64_t total = 0;
  // Bytes an unprivileged user may still write.
  std::uint64_t available = 0;
};

Result<DiskSpace> VolumeSpace(const std::string& path);

}  // namespace quorvel::platform
