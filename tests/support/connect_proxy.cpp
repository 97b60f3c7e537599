/*
 * Accepts connections on a loopback port and gives each its own thread, which reads one request
 * head, looks the target up in a fixed table and then relays bytes both ways. The accept thread,
 * the connection threads and the test share the request log and the descriptor list under one
 * mutex. Shutdown runs in stages: accepting ends first, then the open connections are woken,
 * joined and closed.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvel::testsupport {
namespace {

// Returns a connected descriptor that the caller must close, or -1.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished receiver
    // into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Copies bytes both ways until either side closes.
void splice(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well, so that recv reports the end and the loop stops.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      writeAll(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(std::map<std::string, int> routes) : routes_(std::move(routes)) {
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test proxy could not listen");
  }
  port_ = ntohs(addr.sin_port);
  accept_ = std::thread([this] {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      // A connection accepted during shutdown is closed here and gets no thread.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Once this thread is gone, nothing adds to open_ or threads_, so both can be walked below.
  accept_.join();
  {
    std::lock_guard lock(mu_);
    // Shutting down wakes threads blocked in recv or poll. Closing waits until after the joins,
    // because a closed number could be reused while a thread still holds it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  for (int fd : open_) ::close(fd);
  ::close(listener_);
}

std::string ConnectProxy::URL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void ConnectProxy::serve(int fd) {
  std::string head;
  char c = 0;
  // Reading byte by byte stops exactly after the blank line. A larger read could swallow the first
  // tunnelled bytes, which splice() would then never see.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return;
    head.push_back(c);
  }
  std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    // Logged before any check, so refused requests show up in Seen() too.
    seen_.push_back(line);
  }
  constexpr std::string_view kConnect = "CONNECT ";
  std::size_t space = line.find(' ', kConnect.size());
  if (line.rfind(kConnect, 0) != 0 || space == std::string::npos) {
    writeAll(fd, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  // For "CONNECT example.com:443 HTTP/1.1" the second space is at 23, so the 15 characters from 8
  // on are the key. It must match a route exactly. An unknown name and an unreachable port both
  // end in 502.
  auto route = routes_.find(line.substr(kConnect.size(), space - kConnect.size()));
  int upstream = route == routes_.end() ? -1 : connectLoopback(route->second);
  if (upstream < 0) {
    writeAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
  splice(fd, upstream);
  ::close(upstream);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace quorvel::testsupport
