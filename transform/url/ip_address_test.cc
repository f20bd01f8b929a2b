/*
 * Tests the IPv4 and IPv6 parsers by serialising what they return, so one expected string checks
 * both directions. An empty optional marks input that must be refused. The test for numeric
 * endings is separate, because it decides only whether a host has to be an address and not whether
 * it is a valid one.
 */
#include "transform/url/ip_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace zv::transform::url {
namespace {

TEST(IpAddressTest, Ipv4NumberForms) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;  // nullopt: not an address
  };
  // "0300.0250.0.01" is octal: 3 * 64 = 192 and 2 * 64 + 5 * 8 = 168. 4294967295 is 2^32 - 1, the
  // last value a single part can hold, and the next one up must fail.
  const Case cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"192.168.0.1.", "192.168.0.1"},  // one trailing dot is allowed
      {"0x7f.1", "127.0.0.1"},          // the last part fills the remaining bytes
      {"0300.0250.0.01", "192.168.0.1"},
      {"4294967295", "255.255.255.255"},
      {"0xffffffff", "255.255.255.255"},
      {"0x", "0.0.0.0"},
      {"1.2.3.4.5", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999999999999", std::nullopt},  // no overflow into range
      {"256.1.1.1", std::nullopt},
      {"1.2.65536", std::nullopt},
      {"1.2.65535", "1.2.255.255"},
      {"08.1.1.1", std::nullopt},  // 8 is no octal digit
      {"1..1", std::nullopt},
      {"1.2.3.4..", std::nullopt},
  };
  for (const Case& c : cases) {
    std::expected<std::uint32_t, UrlError> address = parse_ipv4(c.input);
    if (!c.expected) {
      EXPECT_FALSE(address.has_value()) << c.input;
      continue;
    }
    // This ends the whole test on failure, since the address is dereferenced next.
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_EQ(serialize_ipv4(*address), *c.expected) << c.input;
  }
}

TEST(IpAddressTest, EndsInNumber) {
  struct Case {
    std::string input;
    bool expected;
  };
  // A single trailing empty label is dropped first, so "example.1." is judged by "1". In
  // "example.1.." the last label is still empty afterwards, and an empty label is not a number.
  const Case cases[] = {
      {"example.com", false}, {"example.1", true},   {"example.1.", true},
      {"1.example", false},   {"example.0x", true},  {"example.0xg", false},
      {"example.09", true},   {".", false},          {"", false},
      {"example.1..", false}, {"example.x1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ends_in_number(c.input), c.expected) << c.input;
}

TEST(IpAddressTest, Ipv6ParseAndSerialize) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longest run is compressed
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // on a tie, the first
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // a single zero stays
      {"0000:00AB:0:0:0:0:0:0", "0:ab::"},
      {"::ffff:192.168.0.1", "::ffff:c0a8:1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1", std::nullopt},
      {"1:", std::nullopt},
      {"12345::", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::1.2.3.4.5", std::nullopt},
      {"::1.2.3.256", std::nullopt},
      {"::01.2.3.4", std::nullopt},  // no leading zeros in the IPv4 tail
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"::g", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::expected<Ipv6Address, UrlError> address = parse_ipv6(c.input);
    // Refused input has no address to serialise, so the case ends here.
    if (!c.expected) {
      EXPECT_FALSE(address.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_EQ(serialize_ipv6(*address), *c.expected) << c.input;
  }
}

}  // namespace
}  // namespace zv::transform::url
