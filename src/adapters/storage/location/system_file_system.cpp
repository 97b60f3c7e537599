/*
 * Turns the location manager's file requests into Linux system calls and checks a copied database
 * with SQLite. The object keeps no state of its own: what links the calls is the descriptor that
 * an open returns and the caller passes on to reads, writes, flushes, listings and renames. Failed
 * system calls come back with their errno, because the manager decides by it, for instance
 * treating ENOENT as "nothing there yet" and EEXIST on a rename as a taken destination. Volume
 * questions are passed on to the platform helpers.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "adapters/storage/location/errors.h"
#include "adapters/storage/location/file_system.h"
#include "core/crypto.h"
#include "platform/directories.h"
#include "platform/errno_error.h"

namespace quorvel::location {

namespace {

using platform::SystemError;
using platform::UniqueFd;

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.directory = S_ISDIR(st.st_mode);
  // Links, sockets and devices leave both flags false, so callers that ask for a regular file turn
  // them away.
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = st.st_mtim;
  return info;
}

}  // namespace

Result<void> SystemFileSystem::CreateDirectories(const std::string& path, mode_t mode) {
  if (path.empty() || path.front() != '/') return SystemError("mkdir " + path, EINVAL);
  // Each pass cuts the path at the next slash: "/a/b" makes "/a", then "/a/b". A doubled or
  // trailing slash yields a prefix ending in '/', which is skipped, as is the root itself.
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string prefix = path.substr(0, next);
    pos = next + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    // EEXIST also covers a plain file of that name, so the result is only settled by the stat
    // after the loop. That stat follows links, so a link to a directory is accepted.
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return SystemError("mkdir " + prefix, errno);
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemError("stat " + path, errno);
  if (!S_ISDIR(st.st_mode)) return SystemError("mkdir " + path, ENOTDIR);
  return {};
}

Result<UniqueFd> SystemFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return SystemError("open " + path, errno);
  return UniqueFd(fd);
}

Result<UniqueFd> SystemFileSystem::OpenBeneath(int directory, const std::string& relative,
                                               int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2, unlike open, fails with EINVAL when a mode is given without O_CREAT or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // With RESOLVE_BENEATH the kernel may answer EAGAIN when a rename elsewhere races with the
    // lookup; trying again is the expected response. A symbolic link gives ELOOP, which
    // ClearTemporary tells apart.
    if (errno == EINTR || errno == EAGAIN) continue;
    return SystemError("open " + relative, errno);
  }
}

Result<std::size_t> SystemFileSystem::Read(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SystemError("read", errno);
  }
}

Result<void> SystemFileSystem::WriteAll(int fd, std::string_view bytes) {
  // write may take only part of the bytes; the view shrinks by what was accepted, so the next call
  // continues from there.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> SystemFileSystem::Sync(int fd) {
  if (::fsync(fd) != 0) return SystemError("fsync", errno);
  return {};
}

Result<void> SystemFileSystem::Close(UniqueFd fd) {
  if (fd.Close() != 0) return SystemError("close", errno);
  return {};
}

Result<FileInfo> SystemFileSystem::Stat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemError("fstat", errno);
  return InfoOf(st);
}

Result<FileInfo> SystemFileSystem::StatAt(int directory, const std::string& name) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SystemError("stat " + name, errno);
  }
  return InfoOf(st);
}

Result<std::vector<std::string>> SystemFileSystem::List(int directory) {
  // fdopendir takes the descriptor over; list through a duplicate.
  int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return SystemError("dup", errno);
  // The duplicate shares its read position with the caller's descriptor, so without the rewind
  // below a second listing of the same directory would start at the end and find nothing.
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    // close may overwrite errno, so the cause is saved first.
    int saved = errno;
    ::close(copy);
    return SystemError("opendir", saved);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return SystemError("readdir", saved);
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> SystemFileSystem::MakeDirectoryAt(int directory, const std::string& name,
                                               mode_t mode) {
  if (::mkdirat(directory, name.c_str(), mode) != 0) return SystemError("mkdir " + name, errno);
  return {};
}

Result<void> SystemFileSystem::RemoveAt(int directory, const std::string& name, bool isDirectory) {
  // AT_REMOVEDIR removes only an empty directory, so contents must go first. Without it a link is
  // removed itself, not its target.
  if (::unlinkat(directory, name.c_str(), isDirectory ? AT_REMOVEDIR : 0) != 0) {
    return SystemError("remove " + name, errno);
  }
  return {};
}

Result<void> SystemFileSystem::RenameAt(int fromDirectory, const std::string& from, int toDirectory,
                                        const std::string& to, bool noReplace) {
  // With RENAME_NOREPLACE the kernel checks and renames in one step, leaving no gap for another
  // process to create the name. With 0 an existing file is replaced atomically, which Save relies
  // on for storage.json.
  if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(),
                  noReplace ? RENAME_NOREPLACE : 0) != 0) {
    return SystemError("rename " + from + " to " + to, errno);
  }
  return {};
}

Result<void> SystemFileSystem::SetTimes(int fd, timespec modified) {
  timespec times[2] = {modified, modified};
  if (::futimens(fd, times) != 0) return SystemError("futimens", errno);
  return {};
}

Result<std::string> SystemFileSystem::FinalPath(int fd) {
  return platform::FinalPath(fd);
}

Result<platform::DiskSpace> SystemFileSystem::Space(const std::string& path) {
  return platform::VolumeSpace(path);
}

Result<platform::DriveType> SystemFileSystem::DriveType(const std::string& path) {
  return platform::VolumeDriveType(path);
}

Result<void> SystemFileSystem::CheckDatabase(const std::string& path) {
  // Without a write-ahead log beside it the file is opened immutable, so the
  // check leaves no -wal or -shm file behind in the copy; with one, read-only.
  struct stat st {};
  bool hasLog = ::lstat((path + "-wal").c_str(), &st) == 0;
  // The path goes into a URI (RFC 3986): escape what would read as syntax.
  std::string uri = "file:";
  for (char c : path) {
    // A path such as "/a#1" becomes "/a%231"; unescaped, '#' would end the file name there. The
    // buffer holds '%', two hex digits and the terminating zero.
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  // Immutable makes SQLite skip locking and change detection, so the file must not change
  // meanwhile; Move checks its own transfer folder before renaming it. SQLite also ignores a log
  // in that mode, hence the read-only choice when one exists.
  uri += hasLog ? "?mode=ro" : "?immutable=1";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Error result;
  if (rc != SQLITE_OK) {
    result = Wrap("check copied database", Error(kUnavailable));
  } else {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      // A sound database gives exactly one row, "ok"; problems come as other text. The comparison
      // precedes the second step because that step invalidates the text pointer.
      ok = text && std::string_view(reinterpret_cast<const char*>(text)) == "ok" &&
           sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    if (!ok) result = Wrap("check copied database", Error(kUnavailable));
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths; a
  // null handle is harmless.
  sqlite3_close_v2(db);
  return result;
}

Result<std::string> SystemFileSystem::RandomName() {
  // Twelve bytes become 24 hex digits, which need no escaping in a file name.
  auto bytes = RandomBytes(12);
  if (!bytes) return bytes.error();
  return HexEncode(*bytes);
}

}  // namespace quorvel::location
