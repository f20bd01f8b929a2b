/*
 * Runs one table of texts through both loopback checks, so each row pins where the address rule
 * and the host rule agree and where they part, then checks the IP text predicates on their own.
 */
#include "platform/loopback.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(LoopbackTest, AddressesAndHosts) {
  struct Case {
    std::string_view text;
    bool address;  // is_loopback_address
    bool host;     // is_loopback_host
  };
  // Rows that are true only in the second column are what the host rule adds: localhost in any
  // letter case and ::1 in brackets. Brackets around an IPv4 address gain nothing, and 127.1 fails
  // both because it lacks the four parts.
  const Case cases[] = {
      {"127.0.0.1", true, true},
      {"127.8.9.10", true, true},
      {"::1", true, true},
      {"0:0::1", true, true},
      {"[::1]", false, true},
      {"localhost", false, true},
      {"LocalHost", false, true},
      // The IPv4-mapped form is not loopback for any caller.
      {"::ffff:127.0.0.1", false, false},
      {"[::ffff:127.0.0.1]", false, false},
      {"::ffff:10.0.0.1", false, false},
      {"128.0.0.1", false, false},
      {"10.0.0.1", false, false},
      {"::2", false, false},
      {"[127.0.0.1]", false, false},
      {"localhost.", false, false},
      {"foo.localhost", false, false},
      {"127.1", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_loopback_address(c.text), c.address) << c.text;
    EXPECT_EQ(is_loopback_host(c.text), c.host) << c.text;
  }
}

TEST(LoopbackTest, IpAddressText) {
  EXPECT_TRUE(is_ip_address("10.1.2.3"));
  EXPECT_TRUE(is_ip_address("::ffff:10.0.0.1"));
  EXPECT_TRUE(is_ipv6_address("fe80::1"));
  EXPECT_FALSE(is_ipv6_address("10.1.2.3"));
  EXPECT_FALSE(is_ip_address("localhost"));
  EXPECT_FALSE(is_ip_address("[::1]"));
  EXPECT_FALSE(is_ip_address("1.2.3"));
}

}  // namespace
}  // namespace zv::platform
