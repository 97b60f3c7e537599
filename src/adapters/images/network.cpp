/*
 * Implements Network on the system resolver, with connections going exactly where the checked
 * endpoint says. It keeps no state between calls.
 */
#include "adapters/images/network.h"

#include "adapters/net/resolve.h"

namespace quorvel::images {
namespace {

class System final : public Network {
 public:
  Result<std::vector<http::IPAddress>> Resolve(const Context& ctx,
                                               const std::string& host) override {
    // Port 0 is a placeholder: only the addresses are kept, and Hop takes the port from the URL.
    auto found = net::Resolve(ctx, host, 0);
    if (!found) return found.error();
    std::vector<http::IPAddress> out;
    for (const auto& a : *found) {
      auto endpoint =
          http::Endpoint::FromSockaddr(reinterpret_cast<const sockaddr*>(&a.storage), a.length);
      // An entry that does not convert is dropped, so the result can be empty without an error;
      // Hop handles that.
      if (endpoint) out.push_back(endpoint->address);
    }
    return out;
  }

  http::Endpoint Route(const http::Endpoint& checked) override { return checked; }
};

}  // namespace

std::shared_ptr<Network> SystemNetwork() {
  return std::make_shared<System>();
}

}  // namespace quorvel::images
