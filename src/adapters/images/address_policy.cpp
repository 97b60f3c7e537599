#include "adapters/images/address_policy.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel::images {
namespace {

struct Prefix {
  bool v6;
  std::array<std::uint8_t, 16> bytes;
  int bits;
};

constexpr Prefix V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int bits) {
  return {false, {a, b, c, d}, bits};
}

constexpr Prefix V6(std::uint16_t a, std::uint16_t b, std::uint16_t c, int bits) {
  return {true,
          {static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
           static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b),
           static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)},
          bits};
}

// Every range that is not a public unicast destination.
constexpr Prefix kRefused[] = {
    V4(0, 0, 0, 0, 8),          // "this network", 0.0.0.0 included (RFC 791)
    V4(10, 0, 0, 0, 8),         // private (RFC 1918)
    V4(100, 64, 0, 0, 10),      // shared address space, CGNAT (RFC 6598)
    V4(127, 0, 0, 0, 8),        // loopback
    V4(169, 254, 0, 0, 16),     // link-local (RFC 3927)
    V4(172, 16, 0, 0, 12),      // private
    V4(192, 0, 0, 0, 24),       // IETF protocol assignments (RFC 6890)
    V4(192, 0, 2, 0, 24),       // TEST-NET-1 (RFC 5737)
    V4(192, 88, 99, 0, 24),     // former 6to4 relay anycast (RFC 7526)
    V4(192, 168, 0, 0, 16),     // private
    V4(198, 18, 0, 0, 15),      // benchmarking (RFC 2544)
    V4(198, 51, 100, 0, 24),    // TEST-NET-2
    V4(203, 0, 113, 0, 24),     // TEST-NET-3
    V4(224, 0, 0, 0, 4),        // multicast
    V4(240, 0, 0, 0, 4),        // reserved, 255.255.255.255 included
    V6(0, 0, 0, 96),            // ::/96: unspecified, loopback, IPv4-compatible (RFC 4291)
    V6(0x0064, 0xff9b, 0, 96),  // NAT64 well-known prefix (RFC 6052)
    V6(0x0064, 0xff9b, 1, 48),  // local-use NAT64 (RFC 8215)
    V6(0x0100, 0, 0, 64),       // discard-only (RFC 6666)
    V6(0x2001, 0, 0, 32),       // Teredo (RFC 4380)
    V6(0x2001, 0x0db8, 0, 32),  // documentation (RFC 3849)
    V6(0x2002, 0, 0, 16),       // 6to4 (RFC 3056)
    V6(0xfc00, 0, 0, 7),        // unique local (RFC 4193)
    V6(0xfe80, 0, 0, 10),       // link-local
    V6(0xfec0, 0, 0, 10),       // site-local, deprecated (RFC 3879)
    V6(0xff00, 0, 0, 8),        // multicast
};

bool InPrefix(const http::IPAddress& address, const Prefix& prefix) {
  if (address.v6 != prefix.v6) return false;
  const int whole = prefix.bits / 8;
  for (int i = 0; i < whole; ++i) {
    if (address.bytes[static_cast<std::size_t>(i)] != prefix.bytes[static_cast<std::size_t>(i)]) {
      return false;
    }
  }
  const int rest = prefix.bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  const auto i = static_cast<std::size_t>(whole);
  return (address.bytes[i] & mask) == (prefix.bytes[i] & mask);
}

}  // namespace

bool IsPublic(const http::IPAddress& address) {
  const http::IPAddress a = address.Unmapped();
  for (const Prefix& prefix : kRefused) {
    if (InPrefix(a, prefix)) return false;
  }
  return true;
}

}  // namespace quorvel::images
