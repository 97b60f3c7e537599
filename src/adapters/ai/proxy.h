// Which proxy, if any, carries a request of the assistant's client: the
// environment's HTTPS_PROXY / HTTP_PROXY (either case) unless NO_PROXY names
// the host; loopback hosts are never proxied.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ai {

// Looks up one environment variable.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
Environment ProcessEnvironment();

// The proxy URL for `scheme` ("https" or "http") and `host` (lower-case, IPv6
// in brackets), or empty for a direct connection.
std::string ProxyFor(std::string_view scheme, std::string_view host, const Environment& env);

}  // namespace quorvel::ai
