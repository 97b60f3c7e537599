// How the image loader reaches the network: its own name resolution (so that
// every address is checked before any connection) and the endpoint a checked
// address is connected at. The system's network is the only one the program
// ships; tests put a loopback image server behind public-looking names with
// an implementation of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapters/http/address.h"
#include "core/context.h"
#include "core/result.h"

namespace quorvel::images {

class Network {
 public:
  virtual ~Network() = default;
  // Every address of a host name (never an IP literal), IPv4 and IPv6, in the
  // resolver's order; an error when it has none.
  virtual Result<std::vector<http::IPAddress>> Resolve(const Context& ctx,
                                                       const std::string& host) = 0;
  // Where a connection to `checked` is made: `checked` itself on the real network.
  virtual http::Endpoint Route(const http::Endpoint& checked) = 0;
};

// The system resolver and direct connections.
std::shared_ptr<Network> SystemNetwork();

}  // namespace quorvel::images
