// The file-system operations the location manager is built from, behind one
// interface so that tests can inject faults a real disk will not show on
// demand (an unreadable file, a full volume). Paths below a directory are
// opened without leaving it and without following symbolic links.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"
#include "platform/volumes.h"

namespace quorvel::location {

struct FileInfo {
  bool directory = false;
  bool regular = false;
  std::uint64_t size = 0;
  timespec modified{};
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // mkdir -p with `mode` for every directory it creates.
  virtual Result<void> CreateDirectories(const std::string& path, mode_t mode) = 0;
  // Opens an absolute path (O_CLOEXEC is always added).
  virtual Result<platform::UniqueFd> Open(const std::string& path, int flags, mode_t mode) = 0;
  // Opens `relative` below `directory` (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS).
  virtual Result<platform::UniqueFd> OpenBeneath(int directory, const std::string& relative,
                                                 int flags, mode_t mode) = 0;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual Result<std::size_t> Read(int fd, char* buffer, std::size_t size) = 0;
  virtual Result<void> WriteAll(int fd, std::string_view bytes) = 0;
  virtual Result<void> Sync(int fd) = 0;
  // Closes and reports a late error of the file system.
  virtual Result<void> Close(platform::UniqueFd fd) = 0;
  virtual Result<FileInfo> Stat(int fd) = 0;
  // The entry `name` of `directory` itself (a link is reported as neither kind).
  virtual Result<FileInfo> StatAt(int directory, const std::string& name) = 0;
  // Entry names of a directory, sorted, without "." and "..".
  virtual Result<std::vector<std::string>> List(int directory) = 0;
  virtual Result<void> MakeDirectoryAt(int directory, const std::string& name, mode_t mode) = 0;
  virtual Result<void> RemoveAt(int directory, const std::string& name, bool isDirectory) = 0;
  // Renames within one volume; fails with EEXIST when `to` exists and `noReplace`.
  virtual Result<void> RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                                const std::string& to, bool noReplace) = 0;
  // Sets both access and modification time.
  virtual Result<void> SetTimes(int fd, timespec modified) = 0;
  virtual Result<std::string> FinalPath(int fd) = 0;
  virtual Result<platform::DiskSpace> Space(const std::string& path) = 0;
  virtual Result<platform::DriveType> DriveType(const std::string& path) = 0;
  // SQLite's quick integrity check of a database file, opened read-only.
  virtual Result<void> CheckDatabase(const std::string& path) = 0;
  // A random text for temporary names.
  virtual Result<std::string> RandomName() = 0;
};

// The real file system.
class SystemFileSystem : public FileSystem {
 public:
  Result<void> CreateDirectories(const std::string& path, mode_t mode) override;
  Result<platform::UniqueFd> Open(const std::string& path, int flags, mode_t mode) override;
  Result<platform::UniqueFd> OpenBeneath(int directory, const std::string& relative, int flags,
                                         mode_t mode) override;
  Result<std::size_t> Read(int fd, char* buffer, std::size_t size) override;
  Result<void> WriteAll(int fd, std::string_view bytes) override;
  Result<void> Sync(int fd) override;
  Result<void> Close(platform::UniqueFd fd) override;
  Result<FileInfo> Stat(int fd) override;
  Result<FileInfo> StatAt(int directory, const std::string& name) override;
  Result<std::vector<std::string>> List(int directory) override;
  Result<void> MakeDirectoryAt(int directory, const std::string& name, mode_t mode) override;
  Result<void> RemoveAt(int directory, const std::string& name, bool isDirectory) override;
  Result<void> RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                        const std::string& to, bool noReplace) override;
  Result<void> SetTimes(int fd, timespec modified) override;
  Result<std::string> FinalPath(int fd) override;
  Result<platform::DiskSpace> Space(const std::string& path) override;
  Result<platform::DriveType> DriveType(const std::string& path) override;
  Result<void> CheckDatabase(const std::string& path) override;
  Result<std::string> RandomName() override;
};

}  // namespace quorvel::location
