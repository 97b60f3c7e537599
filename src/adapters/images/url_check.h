// The image loader's URL check, applied to the first address and to every
// redirect target: a plain http or https URL with a host, without user
// information, on port 80 or 443, whose normalised host is no local name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/http/address.h"
#include "core/result.h"

namespace quorvel::images {

// The most a URL may hold, in bytes.
inline constexpr std::size_t kMaxURLBytes = 4096;

struct CheckedURL {
  // The normalised URL the request is sent to.
  std::string url;
  // Lower-case ASCII: IDNA-converted, trailing dots removed, an IPv4 address
  // in dotted-quad form, an IPv6 address without brackets.
  std::string host;
  std::uint16_t port = 0;  // the given one, else the scheme's
  // Set when the host is an IP literal; such hosts are never looked up.
  std::optional<http::IPAddress> literal;
};

// INVALID_ARGUMENT when any rule fails. IP literals pass; the address policy
// decides about them.
Result<CheckedURL> CheckURL(std::string_view text);

}  // namespace quorvel::images
