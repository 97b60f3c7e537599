// IP addresses and endpoints as the HTTP client's connect hook sees them:
// parsing of literals, their text forms, and conversion to and from sockaddr.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::http {

struct IPAddress {
  bool v6 = false;
  // IPv4 in the first four bytes; IPv6 in all sixteen, network order.
  std::array<std::uint8_t, 16> bytes{};

  // A dotted-quad IPv4 or an RFC 4291 IPv6 literal, without brackets or zone.
  static std::optional<IPAddress> Parse(std::string_view text);
  static IPAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

  // "192.0.2.1" or "2001:db8::1" (RFC 5952).
  std::string ToString() const;
  // The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d), else itself.
  IPAddress Unmapped() const;

  bool operator==(const IPAddress&) const = default;
};

struct Endpoint {
  IPAddress address;
  std::uint16_t port = 0;

  // "192.0.2.1:443" or "[2001:db8::1]:443".
  std::string ToString() const;
  // nullopt for families other than IPv4 and IPv6.
  static std::optional<Endpoint> FromSockaddr(const sockaddr* addr, socklen_t length);
  // Writes the endpoint into `out`; returns its length.
  socklen_t ToSockaddr(sockaddr_storage& out) const;

  bool operator==(const Endpoint&) const = default;
};

}  // namespace quorvel::http
