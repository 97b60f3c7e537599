/*
 * Replaces a small file in one step and reads one back within a size limit. The writer fills a
 * temporary file and renames it over the target only if every earlier step succeeded; otherwise it
 * removes the temporary file and returns the first error. The reader opens first and then checks
 * the opened file itself, so the check holds for what it reads.
 */
#include "shell/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/errno_error.h"
#include "platform/unique_fd.h"

namespace quorvel::shell {

using platform::SystemError;

Error WritePrivateFile(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  // A bare name such as "token" has no parent, so its temporary file is "./.token." plus six
  // characters.
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  platform::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return SystemError("create " + temp, errno);
  Error err;
  if (fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) err = SystemError("chmod " + temp, errno);
  std::size_t written = 0;
  while (!err && written < content.size()) {
    ssize_t n = write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as EIO, or the loop could spin forever.
    if (n <= 0) {
      err = SystemError("write " + temp, n < 0 ? errno : EIO);
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the new name with
  // missing content.
  if (!err && fsync(fd.get()) != 0) err = SystemError("fsync " + temp, errno);
  if (fd.Close() != 0 && !err) err = SystemError("close " + temp, errno);
  if (!err && rename(temp.c_str(), path.c_str()) != 0) err = SystemError("rename " + path, errno);
  if (err) unlink(temp.c_str());
  return err;
}

Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the reader.
  platform::UniqueFd fd(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd) return SystemError("open " + path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return SystemError("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return SystemError("read " + path, EINVAL);
  std::string text;
  char buffer[512];
  // One byte beyond the limit tells an oversized file without reading it all.
  while (text.size() <= limit) {
    // With limit 1000 the reads ask for 512 and then 489 bytes; 1001 in hand means EFBIG.
    std::size_t want = std::min(sizeof buffer, limit + 1 - text.size());
    ssize_t n = read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read " + path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > limit) return SystemError("read " + path, EFBIG);
  return text;
}

}  // namespace quorvel::shell
