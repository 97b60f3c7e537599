/*
 * Converts addresses between text, raw bytes and the sockaddr forms that socket calls use. All
 * conversions meet in IPAddress, whose bytes stay in network order, while Endpoint holds its port
 * in host order and swaps it only at the sockaddr boundary. An IPv4 value leaves its last twelve
 * bytes zero, which the member-by-member comparison depends on.
 */
#include "adapters/http/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quorvel::http {

std::optional<IPAddress> IPAddress::Parse(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  IPAddress out;
  // inet_pton accepts only the strict dotted quad for IPv4 (no shorthand,
  // octal or hexadecimal forms), which is what a canonical URL host holds.
  if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
  // Set only once the IPv4 form has failed; a successful IPv6 parse fills all sixteen bytes.
  out.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

IPAddress IPAddress::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddress out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  out.bytes[2] = c;
  out.bytes[3] = d;
  return out;
}

std::string IPAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

IPAddress IPAddress::Unmapped() const {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!v6 || std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) != 0) return *this;
  return V4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::string Endpoint::ToString() const {
  const std::string host = address.ToString();
  // The brackets keep the port's colon apart from those of an IPv6 address.
  return (address.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Endpoint> Endpoint::FromSockaddr(const sockaddr* addr, socklen_t length) {
  Endpoint out;
  // The length is tested before the copy, so a truncated sockaddr yields nullopt. Copying into a
  // local structure avoids reading through a pointer that may not be aligned for it.
  if (addr->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, addr, sizeof in);
    std::memcpy(out.address.bytes.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (addr->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, addr, sizeof in6);
    out.address.v6 = true;
    std::memcpy(out.address.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
    return out;
  }
  return std::nullopt;
}

socklen_t Endpoint::ToSockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (address.v6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    std::memcpy(&out, &in6, sizeof in6);
    // The size of the family's own structure, not of the larger storage.
    return sizeof in6;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  std::memcpy(&in.sin_addr, address.bytes.data(), 4);
  std::memcpy(&out, &in, sizeof in);
  return sizeof in;
}

}  // namespace quorvel::http
