/*
 * Feeds NormalizeOrigin a table of addresses and compares the whole result, so both what is kept
 * and what is dropped are pinned. An accepted address comes back as scheme, host and port; a
 * refused one must fail with kAccountInvalid. A second test takes the length limit from the
 * accepted side, while the table holds the refused length next to it.
 */
#include "modules/relay/origin.h"

#include <gtest/gtest.h>

#include "core/codes.h"

namespace quorvel::relay {
namespace {

struct OriginCase {
  const char* name;
  std::string input;
  // An empty string can mark refusal because no accepted row expects an empty origin.
  std::string origin;  // empty: refused
};

TEST(NormalizeOrigin, KeepsSchemeHostAndPortOnly) {
  // A path is accepted only as "/", "/api" or "/api/" and is then dropped. The scheme is lowered
  // but the host keeps its case. The last row is 8 + 2041 = 2049 bytes, one over the limit.
  const OriginCase cases[] = {
      {"bare host", "https://relay.example.com", "https://relay.example.com"},
      {"trailing slash", "https://relay.example.com/", "https://relay.example.com"},
      {"port and api path", "https://relay.example.com:8443/api", "https://relay.example.com:8443"},
      {"api path with slash", "https://relay.example.com/api/", "https://relay.example.com"},
      {"white space around", "  https://relay.example.com \t\n", "https://relay.example.com"},
      {"scheme in capitals", "HTTPS://relay.example.com", "https://relay.example.com"},
      {"host case kept", "https://Relay.Example.COM", "https://Relay.Example.COM"},
      {"IPv4 address", "https://127.0.0.1:4443", "https://127.0.0.1:4443"},
      {"IPv6 literal", "https://[::1]:4443/", "https://[::1]:4443"},
      {"plain http", "http://relay.example.com", ""},
      {"other scheme", "ftp://relay.example.com", ""},
      {"no scheme", "relay.example.com", ""},
      {"opaque form", "https:relay.example.com", ""},
      {"another path", "https://relay.example.com/mail", ""},
      {"deeper api path", "https://relay.example.com/api/v1", ""},
      {"empty query", "https://relay.example.com?", ""},
      {"query", "https://relay.example.com/api?x=1", ""},
      {"fragment", "https://relay.example.com/#top", ""},
      {"user information", "https://user:pw@relay.example.com", ""},
      {"bare port", "https://:8443", ""},
      {"empty port", "https://relay.example.com:", ""},
      {"port out of range", "https://relay.example.com:65536", ""},
      {"space inside host", "https://relay example.com", ""},
      {"percent in host", "https://relay%2eexample.com", ""},
      {"broken IPv6 literal", "https://[::1:4443", ""},
      {"empty", "", ""},
      {"over 2048 bytes", "https://" + std::string(2041, 'a'), ""},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto origin = NormalizeOrigin(c.input);
    if (c.origin.empty()) {
      ASSERT_FALSE(origin);
      EXPECT_TRUE(origin.error().Is(kAccountInvalid));
    } else {
      // The streamed text is evaluated only when the assertion fails, so error() is read only when
      // there is one.
      ASSERT_TRUE(origin) << origin.error().Text();
      EXPECT_EQ(*origin, c.origin);
    }
  }
}

TEST(NormalizeOrigin, AcceptsExactly2048Bytes) {
  // The prefix takes 8 bytes, so 8 + 2040 gives exactly 2048.
  std::string input = "https://" + std::string(2040, 'a');
  ASSERT_EQ(input.size(), 2048u);
  EXPECT_TRUE(NormalizeOrigin(input));
}

}  // namespace
}  // namespace quorvel::relay
