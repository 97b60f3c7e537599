/*
 * Checks the first look at an image address, made on its text. CheckURL either returns a
 * normalised URL with its host, port and any literal IP address, or fails with kInvalidArgument.
 * The first test compares every returned part, and the second lists the forms that must be
 * refused.
 */
#include "adapters/images/url_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/codes.h"

namespace quorvel::images {
namespace {

TEST(ImageURLCheck, NormalisesWhatItAccepts) {
  struct Case {
    const char* name;
    std::string input;
    std::string url;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> literal;
  };
  // A literal is accepted here even when it is a loopback address, so success does not mean the
  // address is public; literal hands over the parsed address for that decision. Short IPv4 forms
  // are written out in full first: 2130706433 is 127 × 16777216 + 1, which is 127.0.0.1. The IPv6
  // host has no brackets, while the URL keeps them.
  const Case cases[] = {
      {"plain https", "https://img.example.com/a.png", "https://img.example.com/a.png",
       "img.example.com", 443, std::nullopt},
      {"http on its port", "http://img.example.com:80/a.png?x=1#f",
       "http://img.example.com:80/a.png?x=1#f", "img.example.com", 80, std::nullopt},
      {"either port for either scheme", "http://img.example.com:443/a",
       "http://img.example.com:443/a", "img.example.com", 443, std::nullopt},
      {"scheme and host in capitals", "HTTPS://IMG.Example.COM/A.png",
       "https://img.example.com/A.png", "img.example.com", 443, std::nullopt},
      {"trailing dot", "https://img.example.com./a.png", "https://img.example.com/a.png",
       "img.example.com", 443, std::nullopt},
      {"international name", "https://bücher.example/a.png", "https://xn--bcher-kva.example/a.png",
       "xn--bcher-kva.example", 443, std::nullopt},
      {"space in the path", "https://img.example.com/my image.png",
       "https://img.example.com/my%20image.png", "img.example.com", 443, std::nullopt},
      {"IPv4 literal", "http://93.184.216.34/a", "http://93.184.216.34/a", "93.184.216.34", 80,
       "93.184.216.34"},
      {"IPv4 shorthand made canonical", "http://127.1/a", "http://127.0.0.1/a", "127.0.0.1", 80,
       "127.0.0.1"},
      {"IPv4 as one number", "http://2130706433/a", "http://127.0.0.1/a", "127.0.0.1", 80,
       "127.0.0.1"},
      {"IPv4 shorthand behind a trailing dot", "http://126../a", "http://0.0.0.126/a", "0.0.0.126",
       80, "0.0.0.126"},
      {"IPv6 literal", "https://[2606:4700::1111]/a", "https://[2606:4700::1111]/a",
       "2606:4700::1111", 443, "2606:4700::1111"},
      {"IPv4-mapped literal", "https://[::ffff:127.0.0.1]/a", "https://[::ffff:127.0.0.1]/a",
       "::ffff:127.0.0.1", 443, "::ffff:127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = CheckURL(c.input);
    ASSERT_TRUE(checked) << checked.error().Text();
    EXPECT_EQ(checked->url, c.url);
    EXPECT_EQ(checked->host, c.host);
    EXPECT_EQ(checked->port, c.port);
    // Turns the parsed address back into text so that both sides are optional strings; a host name
    // must leave literal empty.
    EXPECT_EQ(
        checked->literal ? std::optional<std::string>(checked->literal->ToString()) : std::nullopt,
        c.literal);
  }
}

TEST(ImageURLCheck, RefusesWhatIsNotAPlainPublicWebAddress) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"protocol-relative", "//img.example.com/a.png"},
      {"no scheme", "img.example.com/a.png"},
      {"ftp", "ftp://img.example.com/a.png"},
      {"data URL", "data:image/png;base64,AAAA"},
      {"javascript", "javascript:alert(1)"},
      {"file", "file:///etc/passwd"},
      {"another port", "http://img.example.com:8080/a.png"},
      {"port zero-padded out of the list", "https://img.example.com:4430/a"},
      {"user name", "https://user@img.example.com/a.png"},
      {"user and password", "https://user:pw@img.example.com/a.png"},
      {"empty user info", "https://:@img.example.com/a.png"},
      {"localhost", "http://localhost/a.png"},
      {"localhost in capitals", "http://LOCALHOST/a.png"},
      {"localhost with a trailing dot", "http://localhost./a.png"},
      {"under localhost", "http://img.localhost/a.png"},
      {"mDNS name", "http://printer.local/a.png"},
      {"mDNS name with a trailing dot", "http://x.local./a.png"},
      {"full-width localhost",
       "http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
       "\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/a.png"},
      {"ideographic full stop before local", "http://printer\xE3\x80\x82local/a.png"},
      {"no host", "https:///a.png"},
      {"one slash", "https:/img.example.com/a.png"},
      {"percent-encoded localhost", "https://%6cocalhost/a.png"},
      {"control character", "https://img.example.com/a\n.png"},
      {"zone identifier", "http://[fe80::1%25eth0]/a"},
      {"too long", "https://img.example.com/" + std::string(4096, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = CheckURL(c.input);
    // The URL is streamed only when the assertion fails, which is exactly when checked holds a
    // value to read.
    ASSERT_FALSE(checked) << checked->url;
    EXPECT_TRUE(checked.error().Is(kInvalidArgument));
  }
}

}  // namespace
}  // namespace quorvel::images
