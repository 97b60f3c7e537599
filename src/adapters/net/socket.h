// Internal to the network layer: the descriptor shared between a connection and
// the hooks that shut it down from other threads, and waiting on it under a Context.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "adapters/net/connection.h"
#include "core/context.h"

namespace quorvel::net {

// The descriptor is only shut down from other threads (never closed there), so
// a thread blocked on it wakes up and no descriptor number is ever reused
// under it; the last owner closes it.
struct Connection::Socket {
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Ends all traffic; `byCaller` records that Close() asked for it.
  void Shutdown(bool byCaller);
  // Takes ownership of `newFd` (closing any previous one); false, with newFd
  // closed, when the socket was shut down already.
  bool Adopt(int newFd);

  std::mutex mu;
  int fd = -1;
  std::atomic<bool> shut{false};
  std::atomic<bool> closedByCaller{false};
};

// Shuts the socket down if `ctx` ends while this object lives.
class CancelHook {
 public:
  CancelHook(const Context& ctx, const std::shared_ptr<Connection::Socket>& socket);
  ~CancelHook() { handle_.Stop(); }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  AfterFuncHandle handle_;
};

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT), within the
// context's remaining time. Readiness includes hang-up and error states: the
// next read or write tells what happened.
Error WaitReady(const Context& ctx, int fd, short events);

// The context's error, also when its deadline has passed but the timer thread
// has not yet ended it.
Error ContextEnded(const Context& ctx);

}  // namespace quorvel::net
