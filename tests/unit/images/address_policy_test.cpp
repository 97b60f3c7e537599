/*
 * Checks which IP addresses count as public, with each text parsed by http::IPAddress before
 * IsPublic judges it. Loopback, private, link-local, multicast, documentation and other reserved
 * ranges must all be refused, in IPv4 and IPv6.
 */
#include "adapters/images/address_policy.h"

#include <gtest/gtest.h>

namespace quorvel::images {
namespace {

TEST(AddressPolicy, OnlyPublicUnicastAddressesPass) {
  struct Case {
    const char* address;
    bool isPublic;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"::ffff:93.184.216.34", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.0.0.1", false},
      {"100.64.1.1", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.88.99.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.251", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::7f00:1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:100.64.1.1", false},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b:1::1", false},
      {"100::1", false},
      {"2001::1", false},
      {"2001:db8::1", false},
      {"2002:7f00:1::", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = http::IPAddress::Parse(c.address);
    ASSERT_TRUE(address);
    EXPECT_EQ(IsPublic(*address), c.isPublic);
  }
}

}  // namespace
}  // namespace quorvel::images
