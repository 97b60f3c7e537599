// A submission relay for the crash tests: it takes the client's implicit TLS
// with the test CA's certificate and carries the conversation line by line to
// the aiosmtpd peer's plain listener, so a real server receives and queues the
// message. It can hold a new connection before any greeting, or keep back the
// server's reply to the terminating dot, and tells the test when it holds.
#pragma once

#include <atomic>
#include <chrono>

#include "core/sync.h"
#include "support/scripted_server.h"

namespace quorvel::smtp::testing {

enum class Hold {
  // The TLS handshake is done and nothing else: no greeting, no upstream.
  kBeforeGreeting,
  // The server has the whole message and has answered; the client never
  // sees that answer.
  kReplyToDot,
};

class HeldRelay {
 public:
  HeldRelay(int upstreamPort, Hold hold);
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  int port() const { return server_.port(); }
  // True once a connection is held as asked, false when `bound` passes first.
  bool WaitHeld(std::chrono::milliseconds bound) const;
  // Connections the relay accepted from clients.
  int connections() const { return connections_.load(); }

 private:
  void Run(testsupport::ScriptedPeer& client);

  const int upstream_;
  const Hold hold_;
  Gate held_;
  std::atomic<int> connections_{0};
  // Last: its threads use the members above until it is destroyed.
  testsupport::ScriptedServer server_;
};

}  // namespace quorvel::smtp::testing
