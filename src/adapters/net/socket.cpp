/*
 * Manages a socket descriptor's lifetime and waits on it within the limits of a context. Shutdown
 * and Adopt share one mutex, so a shutdown from another thread either reaches the current
 * descriptor or makes the next Adopt fail. CancelHook triggers that shutdown when the context
 * ends, while WaitReady also watches the remaining time itself.
 */
#include "adapters/net/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvel::net {

Connection::Socket::~Socket() {
  if (fd >= 0) ::close(fd);
}

void Connection::Socket::Shutdown(bool byCaller) {
  std::lock_guard lock(mu);
  if (byCaller) closedByCaller = true;
  shut = true;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Connection::Socket::Adopt(int newFd) {
  std::lock_guard lock(mu);
  if (shut) {
    ::close(newFd);
    return false;
  }
  if (fd >= 0) ::close(fd);
  fd = newFd;
  return true;
}

CancelHook::CancelHook(const Context& ctx, const std::shared_ptr<Connection::Socket>& socket)
    : handle_(AfterFunc(ctx, [socket] { socket->Shutdown(false); })) {}

Error ContextEnded(const Context& ctx) {
  if (auto err = ctx.Err()) return err;
  if (auto left = ctx.Remaining(); left && *left <= Context::Clock::duration::zero()) {
    return DeadlineExceeded;
  }
  return {};
}

Error WaitReady(const Context& ctx, int fd, short events) {
  for (;;) {
    if (auto err = ContextEnded(ctx)) return err;
    int timeoutMs = -1;
    if (auto left = ctx.Remaining()) {
      // Round up so that a wait never ends just before the deadline.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
      // The cap keeps the value within int; a deadline 90 s away is waited for as 60 s and then
      // about 30 s, since the loop recomputes what is left.
      timeoutMs = static_cast<int>(std::min<long long>(ms, 60'000));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return {};
    if (n == 0) continue;
    if (errno == EINTR) continue;
    return Wrap(std::string("poll: ") + std::strerror(errno), kIOFailed);
  }
}

}  // namespace quorvel::net
