// Name resolution on its own, for clients that check addresses before any
// connection is made (the image loader): the same lookup Dial makes.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::net {

struct ResolvedAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Every address of `host` (a name, or an IP literal without brackets), IPv4
// and IPv6, in the resolver's order, with `port` filled in. kResolveFailed
// when there is none; the context's error when it ends first (the lookup
// itself cannot be interrupted and is left to finish on its own).
Result<std::vector<ResolvedAddress>> Resolve(const Context& ctx, const std::string& host,
                                             std::uint16_t port);

}  // namespace quorvel::net
