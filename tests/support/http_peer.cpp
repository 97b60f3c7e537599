/*
 * Runs a cpp-httplib server on a loopback port inside the test's own process. The constructor
 * chooses TLS or plain text and binds, so the port and origin are known before Start launches the
 * listening thread. Request handling then appends to a log that tests copy out under the same
 * mutex. The destructor stops the server before joining, since the thread sits in the listen call
 * until then.
 */
#include "support/http_peer.h"

#include <chrono>
#include <stdexcept>

#include "support/test_ca.h"

namespace quorvel::testsupport {

HTTPPeer::HTTPPeer(bool tls) : tls_(tls) {
  if (tls) {
    const TestCA& ca = SharedTestCA();
    server_ = std::make_unique<httplib::SSLServer>(ca.certFile.c_str(), ca.keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("test HTTP server could not be set up");
  // Recorded before any route runs, so a test that got its answer sees it.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, req.headers});
    // Unhandled passes the request on to the routes; Handled would end it here.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTP server could not bind");
}

void HTTPPeer::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HTTPPeer::~HTTPPeer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HTTPPeer::Origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> HTTPPeer::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace quorvel::testsupport
