// A scripted peer for fault injection: a loopback listener whose accepted
// connections are handed to a test-written script on a thread of their own.
// The script may upgrade to TLS with the test CA's server certificate.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

// The server side of one accepted connection, blocking, for scripts.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(int fd) : fd_(fd) {}
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool Send(const std::string& bytes);
  // One line including its terminator; empty at the end of the stream.
  std::string ReadLine();
  // Accepts a TLS handshake on this connection; false when it fails.
  bool StartTLS(const std::filesystem::path& certFile, const std::filesystem::path& keyFile);
  // Half-closes nothing: shuts the connection down both ways.
  void Shutdown();
  int fd() const { return fd_; }

 private:
  int Receive(char* out, int capacity);

  int fd_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
};

// Listens on 127.0.0.1 (or ::1) on a free port and runs `script` for each
// accepted connection. The destructor stops accepting, shuts every
// connection down and joins the scripts.
class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;
  explicit ScriptedServer(Script script, bool ipv6 = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

 private:
  void Accept();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace quorvel::testsupport
