#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/errno_error.h"

namespace quorvel::platform {

namespace {

// Lives next to storage.json so that two processes that agree on the storage
// root always meet on the same file, whatever else differs in their environment.
constexpr const char* kLockFileName = "storage.lock";

}  // namespace

Result<InstanceLock> InstanceLock::Acquire(const std::string& directory) {
  std::string path = directory + "/" + kLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SystemError("open " + path, errno);
  UniqueFd owned(fd);
  // flock locks belong to the open file description: a second open of the same
  // file, even in this process, conflicts, which is what a second instance needs.
  while (::flock(owned.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return SystemError("lock " + path, errno);
  }
  return InstanceLock(std::move(owned));
}

}  // namespace quorvel::platform
