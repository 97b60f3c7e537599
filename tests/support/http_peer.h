// A real HTTP/1.1 server for the HTTP client's tests (cpp-httplib) on a free
// loopback port, over TLS with the shared test CA's server certificate or in
// plain text. Tests add their routes before the first request and read back
// what the server was asked.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

// What one request to the peer asked for (its body is for the route to read).
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
};

class HTTPPeer {
 public:
  explicit HTTPPeer(bool tls = true);
  ~HTTPPeer();
  HTTPPeer(const HTTPPeer&) = delete;
  HTTPPeer& operator=(const HTTPPeer&) = delete;

  // Routes of cpp-httplib; add them before the first request.
  httplib::Server& server() { return *server_; }
  // Starts serving; call after adding routes.
  void Start();
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string Origin() const;
  std::vector<SeenRequest> Seen() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace quorvel::testsupport
