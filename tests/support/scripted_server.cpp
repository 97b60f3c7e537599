/*
 * Runs test scripts against real sockets on the loopback interface. The server's constructor binds
 * and starts an acceptor thread, which gives each connection its own thread, wraps the descriptor
 * in a peer and calls the script with it. The peer's reads and writes go through OpenSSL once a
 * TLS session object exists, and straight to the socket before that. Descriptors belong to the
 * server, not the peer, and stay open until its destructor has joined the threads.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quorvel::testsupport {

ScriptedPeer::~ScriptedPeer() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
}

int ScriptedPeer::Receive(char* out, int capacity) {
  if (ssl_ != nullptr) return SSL_read(ssl_, out, capacity);
  return static_cast<int>(::recv(fd_, out, static_cast<size_t>(capacity), 0));
}

// Loops because one write may take only part of the data. False can therefore follow a partial
// send, and an empty string succeeds without touching the socket.
bool ScriptedPeer::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    int n =
        ssl_ != nullptr
            ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
            : static_cast<int>(::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes read past a newline wait in pending_ for the next call: if "a\nb" arrives, this returns
// "a\n" and keeps "b".
std::string ScriptedPeer::ReadLine() {
  for (;;) {
    auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return line;
    }
    char chunk[4096];
    int n = Receive(chunk, sizeof chunk);
    // End of stream and errors look the same here: an unterminated tail is handed out once, then
    // later calls return empty.
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ScriptedPeer::StartTLS(const std::filesystem::path& certFile,
                            const std::filesystem::path& keyFile) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return false;
  }
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  // Anything buffered so far came in as plaintext and must not surface as a line of the encrypted
  // stream.
  pending_.clear();
  return SSL_accept(ssl_) == 1;
}

void ScriptedPeer::Shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

ScriptedServer::ScriptedServer(Script script, bool ipv6) : script_(std::move(script)) {
  listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_storage storage{};
  socklen_t length;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  // The zeroed storage leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

void ScriptedServer::Accept() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    pollfd p{listener_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request goes unnoticed when no client connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] {
      // OpenSSL writes with write(2): a client that hangs up mid-handshake
      // (a refused certificate) must give EPIPE here, not kill the test.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      {
        ScriptedPeer peer(fd);
        script_(peer);
      }
      // The script is done: the client sees the end of the stream. The
      // descriptor is closed by the destructor, after every thread is joined.
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  acceptor_.join();
  // Wakes scripts blocked on a socket read, which could otherwise keep the joins below waiting.
  // With the acceptor joined, the list no longer changes.
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : threads_) t.join();
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
}

}  // namespace quorvel::testsupport
