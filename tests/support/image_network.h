// The image loader's network for tests: host names resolve to whatever
// addresses a test chooses (a list per lookup, to script a resolver that
// changes its answer), and every connection to a checked address on port 443
// or 80 is made to a loopback image server instead. It records each lookup
// and each address the loader connected to. Compiled only into test programs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/images/network.h"

namespace quorvel::testsupport {

class ImageTestNetwork final : public images::Network {
 public:
  // Port 443 goes to 127.0.0.1:httpsPort, port 80 to 127.0.0.1:httpPort.
  ImageTestNetwork(int httpsPort, int httpPort);

  // Lookup n of `host` answers answers[n]; the last answer repeats. A host
  // without answers does not resolve.
  void Answer(const std::string& host, std::vector<std::vector<std::string>> answers);

  Result<std::vector<http::IPAddress>> Resolve(const Context& ctx,
                                               const std::string& host) override;
  http::Endpoint Route(const http::Endpoint& checked) override;

  std::vector<std::string> Lookups() const;
  // The checked endpoints connections were made for ("198.51.100.7:443").
  std::vector<std::string> Connections() const;

 private:
  int httpsPort_, httpPort_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  std::map<std::string, std::size_t> asked_;
  std::vector<std::string> lookups_;
  std::vector<std::string> connections_;
};

}  // namespace quorvel::testsupport
