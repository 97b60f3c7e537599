// A loopback HTTP proxy for tests that only tunnels (CONNECT). It resolves the
// names it was given to loopback ports of its own and nothing else, so a
// request that reaches a peer under such a name went through the proxy.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testsupport {

class ConnectProxy {
 public:
  // `routes`: "host:port" as the client asks for it → loopback port to reach.
  explicit ConnectProxy(std::map<std::string, int> routes);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT".
  std::string URL() const;
  // Every request line received, in order.
  std::vector<std::string> Seen() const;

 private:
  void serve(int fd);

  std::map<std::string, int> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread accept_;
};

}  // namespace quorvel::testsupport
