// The single-instance lock of a storage root: an exclusive advisory lock on a
// file in that directory, which the kernel also drops when the process dies.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace quorvel::platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  // Takes the lock of `directory` without waiting; fails when another process
  // (or another lock object of this one) holds it.
  static Result<InstanceLock> Acquire(const std::string& directory);

  bool held() const { return static_cast<bool>(fd_); }
  // Releases the lock; later calls do nothing.
  void Release() { fd_.Reset(); }

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quorvel::platform
