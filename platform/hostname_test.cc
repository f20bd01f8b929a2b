/*
 * Pins the domain cut and both treatments of invalid text with fixed raw names, then asks the real
 * machine once.
 */
#include "platform/hostname.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(Hostname, RawNamesLoseTheirDomainAndInvalidTextBecomesUnknown) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"box", "box"},
      {"box.example.org", "box"},
      {"", ""},
      {".hidden", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "unknown"},
      {"bad\xed\xa0\x80", "unknown"},  // an encoded surrogate
      {"ok.\xff", "ok"},               // only the name before the domain counts
  };
  for (const auto& c : cases) EXPECT_EQ(hostname_from_raw(c.raw), c.want) << c.raw;
}

TEST(Hostname, ClientsReplaceInvalidSequences) {
  EXPECT_EQ(hostname_from_raw("bad\xff.x", InvalidHostname::kReplace), "bad\uFFFD");
  // In UTF-8 an ED byte cannot be followed by A0, so each of the three bytes is replaced on its
  // own. The literal is split because "b" would otherwise be read as part of the hex escape.
  EXPECT_EQ(hostname_from_raw("a\xed\xa0\x80" "b", InvalidHostname::kReplace),
            "a\uFFFD\uFFFD\uFFFDb");
  EXPECT_EQ(hostname_from_raw("caf\xc3\xa9", InvalidHostname::kReplace), "caf\xc3\xa9");
}

TEST(Hostname, TheMachineReportsAName) {
  auto name = machine_hostname();
  ASSERT_TRUE(name.has_value()) << name.error();
  // The name depends on the machine, so only the missing domain is checked.
  EXPECT_EQ(name->find('.'), std::string::npos);
}

}  // namespace
}  // namespace zv::platform
