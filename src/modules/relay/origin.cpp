/*
 * Reduces a typed address to its origin in one pass from left to right: the scheme, the "//", then
 * a split at the first "/" into authority and path. The authority takes one of two routes, a
 * bracketed IP literal or a plain host name, and both meet at a shared check of host and port. A
 * step that fails ends the pass with kAccountInvalid, and no state is kept between calls.
 */
#include "modules/relay/origin.h"

#include <algorithm>

#include "core/codes.h"
#include "core/utf8.h"

namespace quorvel::relay {
namespace {

// RFC 3986 §3.2.2 reg-name characters without percent-encoding (no host
// needs it); "@", "?", "#", "%" and white space are refused with them.
bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The cap of five digits comes first, so the sum stays at or below 99999 and cannot overflow;
// "65536" then fails the range check.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int value = 0;
  for (char c : port) value = value * 10 + (c - '0');
  return value <= 65535;
}

// "[" IPv6 or IPvFuture "]" (RFC 3986 §3.2.2): hexadecimal digits, ":" and ".".
bool validLiteral(std::string_view inside) {
  return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
  });
}

}  // namespace

Result<std::string> NormalizeOrigin(std::string_view text) {
  // Measured before trimming, so surrounding white space counts towards the limit.
  if (text.size() > kMaxOriginInput) return kAccountInvalid;
  std::string_view url = utf8::Trim(text);
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return kAccountInvalid;
  if (utf8::AsciiLower(url.substr(0, colon)) != "https") return kAccountInvalid;
  std::string_view rest = url.substr(colon + 1);
  // No opaque form ("https:host"): an authority must follow.
  if (rest.substr(0, 2) != "//") return kAccountInvalid;
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  // Without a slash this takes the whole rest. A query placed straight after the host stays in the
  // authority, where "host?x" fails on the "?".
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (path != "" && path != "/" && path != "/api" && path != "/api/") return kAccountInvalid;

  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !validLiteral(authority.substr(1, close - 1))) {
      return kAccountInvalid;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return kAccountInvalid;
      port = after.substr(1);
      hasPort = true;
    }
  } else {
    // Splits at the first colon: "user:pw@host" yields the port "pw@host", which validPort
    // refuses.
    std::size_t portColon = authority.find(':');
    if (portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      port = authority.substr(portColon + 1);
      hasPort = true;
    }
    if (!std::all_of(host.begin(), host.end(), hostChar)) return kAccountInvalid;
  }
  // hasPort tells "host:" from "host"; the first has an empty port and is refused.
  if (host.empty() || (hasPort && !validPort(port))) return kAccountInvalid;
  std::string origin = "https://" + std::string(host);
  if (hasPort) origin += ":" + std::string(port);
  return origin;
}

}  // namespace quorvel::relay
