/*
 * Checks which URLs the iCloud client accepts for a given region. AllowedURL gets the URL and the
 * region domain separately, and both must fit: the host has to belong to that very region, and the
 * region has to be one of the two known ones. The cases change one part of a good URL at a time,
 * so each refusal points to a single rule.
 */
#include <gtest/gtest.h>

#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/icloud/client.h"

namespace quorvel::icloud {
namespace {

TEST(ICloudHostRule, AdmitsOnlyTheRegionsSetupAndPartitionHosts) {
  Client client(std::make_shared<const http::Client>(ClientOptions()),
                std::make_shared<mime::AddressListParser>());
  struct Case {
    const char* name;
    const char* url;
    const char* region;
    bool allowed;
  };
  // A partition host is "p", digits and "-maildomainws" before the region. Port 443 may be written
  // out, but a colon with no port is refused. The backslash case matters because URL parsers
  // disagree on it: one ends the host there, another takes everything before the @ as user
  // information and connects to evil.example. The evil.example region shows that a host matching
  // its region is not enough.
  const Case cases[] = {
      {"setup host", "https://setup.icloud.com/setup/ws/1/validate", "icloud.com", true},
      {"partition host", "https://p68-maildomainws.icloud.com/v2/hme/list", "icloud.com", true},
      {"partition host with port 443", "https://p68-maildomainws.icloud.com:443", "icloud.com",
       true},
      {"host in upper case", "https://P68-MAILDOMAINWS.ICLOUD.COM/", "icloud.com", true},
      {"china region", "https://p3-maildomainws.icloud.com.cn/", "icloud.com.cn", true},
      {"another region", "https://p68-maildomainws.icloud.com.cn/", "icloud.com", false},
      {"china setup host for the international region", "https://setup.icloud.com.cn/",
       "icloud.com", false},
      {"port 8443", "https://p68-maildomainws.icloud.com:8443/", "icloud.com", false},
      {"empty port", "https://p68-maildomainws.icloud.com:/", "icloud.com", false},
      {"look-alike suffix", "https://p68-maildomainws.icloud.com.evil.example/", "icloud.com",
       false},
      {"look-alike prefix", "https://evilp68-maildomainws.icloud.com/", "icloud.com", false},
      {"partition without digits", "https://p-maildomainws.icloud.com/", "icloud.com", false},
      {"another service label", "https://p68-contactsws.icloud.com/", "icloud.com", false},
      {"plain http", "http://p68-maildomainws.icloud.com/", "icloud.com", false},
      {"user information", "https://me@p68-maildomainws.icloud.com/", "icloud.com", false},
      {"query", "https://p68-maildomainws.icloud.com/?a=1", "icloud.com", false},
      {"fragment", "https://p68-maildomainws.icloud.com/#top", "icloud.com", false},
      {"backslash", "https://p68-maildomainws.icloud.com\\@evil.example/", "icloud.com", false},
      {"space", "https://p68-maildomainws.icloud.com /", "icloud.com", false},
      {"region outside the two", "https://setup.evil.example/", "evil.example", false},
      {"bare region domain", "https://icloud.com/", "icloud.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.AllowedURL(c.url, c.region), c.allowed) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::icloud
