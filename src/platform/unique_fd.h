// An owned file descriptor, closed when it goes out of scope. Every descriptor
// the program opens is O_CLOEXEC, so a restarted process inherits none of them.
#pragma once

#include <unistd.h>

#include <utility>

namespace quorvel::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close(2)'s answer (a late write error shows up here).
  int Close() {
    if (fd_ < 0) return 0;
    int rc = ::close(std::exchange(fd_, -1));
    return rc;
  }
  void Reset() { Close(); }

 private:
  int fd_ = -1;
};

}  // namespace quorvel::platform
