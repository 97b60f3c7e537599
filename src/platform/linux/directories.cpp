#include "platform/directories.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errno_error.h"

namespace quorvel::platform {

namespace {

inline constexpr Code kNoDataDirectory{"no application data directory"};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

Result<std::string> ApplicationDataDirectory() {
  // APPDATA keeps the name other platforms use, so a test or a portable set-up
  // can point the program at a folder of its choice.
  if (std::string appData = Environment("APPDATA"); !appData.empty()) return appData;
  // XDG Base Directory: a relative value is invalid and must be ignored.
  if (std::string xdg = Environment("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  std::string home = Environment("HOME");
  if (home.empty() || home.front() != '/') return Error(kNoDataDirectory);
  if (home.back() == '/') home.pop_back();
  return home + "/.local/share";
}

Result<std::string> FinalPath(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return SystemError("readlink " + link, errno);
  if (static_cast<std::size_t>(n) >= sizeof buffer)
    return SystemError("readlink " + link, ENAMETOOLONG);
  std::string path(buffer, static_cast<std::size_t>(n));
  // A descriptor whose file was unlinked reads back as "path (deleted)"; such a
  // path names nothing any more.
  if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) {
    return SystemError("final path of " + link, ENOENT);
  }
  return path;
}

}  // namespace quorvel::platform
