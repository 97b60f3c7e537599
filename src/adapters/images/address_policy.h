// Which IP addresses the image loader may connect to: public unicast
// addresses only, judged after an IPv4-mapped IPv6 address is unmapped.
#pragma once

#include "adapters/http/address.h"

namespace quorvel::images {

// False for unspecified, loopback, multicast, link-local, private, shared
// (CGNAT), broadcast, documentation, benchmarking, reserved and the IPv6
// transition ranges (RFC 6890 and the IANA special-purpose registries).
bool IsPublic(const http::IPAddress& address);

}  // namespace quorvel::images
