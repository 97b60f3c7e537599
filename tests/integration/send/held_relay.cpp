/*
 * Passes an SMTP conversation between a TLS client and a plain server on the loopback, one command
 * and one reply at a time, and stops at the point the test chose. Run serves each client
 * connection; on reaching the hold it opens the gate that WaitHeld waits on, then keeps the client
 * connected without answering.
 */
#include "integration/send/held_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/test_ca.h"

namespace quorvel::smtp::testing {
namespace {

// One SMTP reply: lines up to the one whose code is followed by a space
// (RFC 5321 §4.2.1); what there is when the stream ends first.
std::string ReadReply(testsupport::ScriptedPeer& from) {
  std::string reply;
  for (;;) {
    std::string line = from.ReadLine();
    reply += line;
    // A hyphen after the code means more lines follow, as in "250-scripted". An ended stream gives
    // an empty line, which is shorter than four characters and ends the loop too.
    if (line.size() < 4 || line[3] != '-') return reply;
  }
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Until the client has gone (killed, or the relay is being destroyed).
void HoldUntilGone(testsupport::ScriptedPeer& client) {
  while (!client.ReadLine().empty()) {
  }
}

}  // namespace

HeldRelay::HeldRelay(int upstreamPort, Hold hold)
    : upstream_(upstreamPort),
      hold_(hold),
      server_([this](testsupport::ScriptedPeer& client) { Run(client); }) {}

bool HeldRelay::WaitHeld(std::chrono::milliseconds bound) const {
  auto [ctx, cancel] = WithTimeout(Context::Background(), bound);
  // Wait returns an error when the bound passes before the gate opens, so no error means held.
  const bool held = !held_.Wait(ctx);
  cancel();
  return held;
}

void HeldRelay::Run(testsupport::ScriptedPeer& client) {
  ++connections_;
  const auto& ca = testsupport::SharedTestCA();
  if (!client.StartTLS(ca.certFile, ca.keyFile)) return;
  if (hold_ == Hold::kBeforeGreeting) {
    held_.Open();
    return HoldUntilGone(client);
  }
  const int fd = ConnectLoopback(upstream_);
  if (fd < 0) return;
  {
    testsupport::ScriptedPeer server(fd);
    client.Send(ReadReply(server));
    bool inData = false;
    for (std::string line = client.ReadLine(); !line.empty(); line = client.ReadLine()) {
      if (!server.Send(line)) break;
      // The server says nothing between body lines; waiting for a reply before the dot would block
      // both sides.
      if (inData && line != ".\r\n") continue;
      std::string reply = ReadReply(server);
      if (inData && hold_ == Hold::kReplyToDot) {
        held_.Open();
        break;
      }
      // The body starts only if the server agreed with 354. After a refused DATA the next line is
      // a command again.
      inData = line.rfind("DATA", 0) == 0 && reply.rfind("354", 0) == 0;
      if (!client.Send(reply)) break;
    }
    HoldUntilGone(client);
  }
  ::close(fd);
}

}  // namespace quorvel::smtp::testing
