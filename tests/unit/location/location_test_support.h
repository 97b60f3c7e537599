// Shared helpers for the location manager tests: a temporary directory, small
// file helpers, a real SQLite database file, and a file system with faults.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "adapters/storage/location/file_system.h"
#include "platform/errno_error.h"

namespace quorvel::location::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-location-XXXXXX").string();
    path_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A small real database, so that SQLite's integrity check has something to read.
inline void MakeDatabase(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES ('hello');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The real file system with switchable faults.
class FaultyFileSystem : public SystemFileSystem {
 public:
  // Reads of files whose relative path (as opened beneath a directory) is this fail.
  std::optional<std::string> unreadable;
  // Fail only from this open of `unreadable` on (1 = the first).
  int unreadableFromOpen = 1;
  std::optional<platform::DiskSpace> space;
  std::optional<platform::DriveType> drive;
  bool failRemovals = false;
  // The integrity check of a copied database throws.
  bool throwingCheck = false;
  // Flushes of this directory (its final path) fail.
  std::optional<std::string> unflushable;

  Result<platform::UniqueFd> OpenBeneath(int directory, const std::string& relative, int flags,
                                         mode_t mode) override {
    auto fd = SystemFileSystem::OpenBeneath(directory, relative, flags, mode);
    if (fd && unreadable && relative == *unreadable && (flags & O_ACCMODE) == O_RDONLY) {
      std::lock_guard lock(mu_);
      struct stat st {};
      ::fstat(fd->get(), &st);
      if (++opens_ >= unreadableFromOpen) failing_[fd->get()] = st.st_ino;
    }
    return fd;
  }
  Result<std::size_t> Read(int fd, char* buffer, std::size_t size) override {
    {
      std::lock_guard lock(mu_);
      auto it = failing_.find(fd);
      struct stat st {};
      // Descriptor numbers are reused: only the very file that was marked fails.
      if (it != failing_.end() && ::fstat(fd, &st) == 0 && st.st_ino == it->second) {
        return platform::SystemError("read", EIO);
      }
    }
    return SystemFileSystem::Read(fd, buffer, size);
  }
  Result<platform::DiskSpace> Space(const std::string& path) override {
    if (space) return *space;
    return SystemFileSystem::Space(path);
  }
  Result<platform::DriveType> DriveType(const std::string& path) override {
    if (drive) return *drive;
    return SystemFileSystem::DriveType(path);
  }
  Result<void> CheckDatabase(const std::string& path) override {
    if (throwingCheck) throw std::runtime_error("unexpected");
    return SystemFileSystem::CheckDatabase(path);
  }
  Result<void> Sync(int fd) override {
    if (unflushable) {
      auto path = SystemFileSystem::FinalPath(fd);
      if (path && *path == *unflushable) return platform::SystemError("fsync", EIO);
    }
    return SystemFileSystem::Sync(fd);
  }
  Result<void> RemoveAt(int directory, const std::string& name, bool isDirectory) override {
    if (failRemovals) return platform::SystemError("remove " + name, EBUSY);
    return SystemFileSystem::RemoveAt(directory, name, isDirectory);
  }

 private:
  std::mutex mu_;
  int opens_ = 0;
  std::map<int, ino_t> failing_;
};

}  // namespace quorvel::location::testing
