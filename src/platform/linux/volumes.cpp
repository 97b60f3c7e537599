/*
 * Finds the kind of volume a path is on by reading the whole mount table into memory, choosing the
 * longest mount point that covers the path and mapping its file-system type to a drive type. Sizes
 * come separately, from statvfs. Mount points and paths are compared as text, so the drive type is
 * right only for an absolute path with its symbolic links already resolved.
 */
#include "platform/volumes.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace quorvel::platform {

namespace {

inline constexpr Code kMountTableUnreadable{"mount table unreadable"};

// A mount table with tens of thousands of entries (containers) stays well below this.
constexpr std::size_t kMaxMountInfoBytes = 16 * 1024 * 1024;

// Mount points escape space, tab, newline and backslash as \ooo (proc(5)).
std::string Unescape(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The backslash and its three digits need four bytes, so the size test must come before the
    // digits are read. An incomplete escape is copied as it stands.
    if (field[i] == '\\' && field.size() - i >= 4 && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fields are views into `line` and stay valid only while its text does. Runs of spaces give no
// empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

bool Covers(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return true;
  if (!path.starts_with(mountPoint)) return false;
  // The next character must be a slash: "/data" covers "/data/x" but not "/database". The root is
  // handled above because its own slash already ends the prefix.
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

DriveType ClassifyFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kNetwork = {
      "cifs",  "smb3", "smbfs", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse",
      "davfs", "9p",   "afs"};
  static constexpr std::array<std::string_view, 2> kOptical = {"iso9660", "udf"};
  static constexpr std::array<std::string_view, 2> kRam = {"tmpfs", "ramfs"};
  // A prefix test, so that "nfs4" counts as well; the lists below need the exact name.
  if (type.starts_with("nfs")) return DriveType::Network;
  for (auto t : kNetwork) {
    if (type == t) return DriveType::Network;
  }
  for (auto t : kOptical) {
    if (type == t) return DriveType::Optical;
  }
  for (auto t : kRam) {
    if (type == t) return DriveType::Ram;
  }
  return DriveType::Fixed;
}

Result<std::string> MountFileSystemType(std::string_view mountInfo, std::string_view path) {
  std::string best;
  std::size_t bestLength = 0;
  bool found = false;
  std::size_t pos = 0;
  while (pos < mountInfo.size()) {
    std::size_t end = mountInfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountInfo.size();
    std::string_view line = mountInfo.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto fields = Fields(line);
    // Six fixed fields and the separator make seven; a shorter line is skipped.
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type is found from the "-". With one optional
    // field at index 6, the separator is at 7 and the type at 8.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) continue;
    std::string mountPoint = Unescape(fields[4]);
    if (!Covers(mountPoint, path)) continue;
    // Later lines are mounted over earlier ones at the same point.
    if (!found || mountPoint.size() >= bestLength) {
      // For "/mnt/usb/a", "/mnt/usb" (8 characters) beats "/mnt" (4) and "/" (1), in whatever
      // order they are listed.
      best = std::string(fields[separator + 1]);
      bestLength = mountPoint.size();
      found = true;
    }
  }
  if (!found) return Error(kMountTableUnreadable);
  return best;
}

Result<DriveType> VolumeDriveType(const std::string& path) {
  int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open /proc/self/mountinfo", errno);
  UniqueFd owned(fd);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(owned.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read /proc/self/mountinfo", errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxMountInfoBytes) return Error(kMountTableUnreadable);
  }
  auto type = MountFileSystemType(text, path);
  if (!type) return type.error();
  return ClassifyFileSystem(*type);
}

Result<DiskSpace> VolumeSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return SystemError("statvfs " + path, errno);
  DiskSpace space;
  // statvfs counts blocks in units of f_frsize, not f_bsize. The cast makes the product 64 bits
  // wide: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, too many for 32.
  space.total = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  space.available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return space;
}

}  // namespace quorvel::platform
