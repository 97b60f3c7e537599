/*
 * Run takes each connection through the same path: count it, wait while holding_ is set, then dial
 * the loopback port and pump bytes both ways until one end closes. The test's thread and the
 * connection threads meet in the atomics. Because the dial comes after the hold, the server sees
 * not even a connect from a held client.
 */
#include "window/holding_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorvel::testsupport {
namespace {

using namespace std::chrono_literals;

// The caller owns the returned descriptor; -1 means there is nothing to close.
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

bool SendAll(int fd, const char* bytes, ssize_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    ssize_t sent = ::send(fd, bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= sent;
  }
  return true;
}

// Both directions until either side ends (the relay's destructor shuts the
// client's side down, which ends it too).
void Pump(int client, int server) {
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t read = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      // 1 - i picks the other socket: bytes read from fds[0] go to fds[1] and the reverse.
      if (read <= 0 || !SendAll(fds[1 - i].fd, buffer, read)) return;
    }
  }
}

// False when the client went away (its bytes, if any, stay unread).
bool ClientStillThere(int fd) {
  char byte = 0;
  // Peeking leaves waiting bytes for Pump to forward later. A result of 0 means the client closed.
  ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace

HoldingRelay::HoldingRelay(int upstreamPort)
    : upstream_(upstreamPort), server_([this](ScriptedPeer& client) { Run(client); }) {}

bool HoldingRelay::WaitHeld(std::chrono::milliseconds bound) const {
  const auto until = std::chrono::steady_clock::now() + bound;
  // held_ only grows, so this stays true after Release or after the held client leaves.
  while (held_.load() == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void HoldingRelay::Run(ScriptedPeer& client) {
  ++connections_;
  if (holding_.load()) {
    ++held_;
    while (holding_.load()) {
      if (!ClientStillThere(client.fd())) return;
      std::this_thread::sleep_for(20ms);
    }
  }
  const int server = ConnectLoopback(upstream_);
  if (server < 0) return;
  Pump(client.fd(), server);
  ::close(server);
}

}  // namespace quorvel::testsupport
