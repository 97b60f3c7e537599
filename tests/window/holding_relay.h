// A TCP relay for the window tests: carries each connection's bytes to a
// loopback port unchanged (TLS passes through end to end) and, while asked,
// holds new connections before any byte reaches the server, so the client
// waits for its greeting as over a stalled link.
#pragma once

#include <atomic>
#include <chrono>

#include "support/scripted_server.h"

namespace quorvel::testsupport {

class HoldingRelay {
 public:
  explicit HoldingRelay(int upstreamPort);
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  int port() const { return server_.port(); }
  // Connections accepted from now on wait until Release.
  void Hold() { holding_.store(true); }
  void Release() { holding_.store(false); }
  // True once a connection waits held; false when `bound` passes first.
  bool WaitHeld(std::chrono::milliseconds bound) const;
  int connections() const { return connections_.load(); }

 private:
  void Run(ScriptedPeer& client);

  const int upstream_;
  std::atomic<bool> holding_{false};
  std::atomic<int> held_{0};
  std::atomic<int> connections_{0};
  // Last: its threads use the members above until it is destroyed.
  ScriptedServer server_;
};

}  // namespace quorvel::testsupport
