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

TEST(Hostname, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},     {"\xe2\x82\xac", true},  {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false}, {"\xe0\x80\xaf", false}, {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false}, {"\x80", false},         {"\xc3\x28", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Hostname, TheMachineReportsAName) {
  auto name = machine_hostname();
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(name->find('.'), std::string::npos);
}

}  // namespace
}  // namespace zv::platform
