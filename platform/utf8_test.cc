#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::platform {
namespace {

TEST(Utf8, Validation) {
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

TEST(Utf8, DecodeAndSpaces) {
  auto euro = decode_utf8("a\xe2\x82\xac", 1);
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->value, U'\u20ac');
  EXPECT_EQ(euro->length, 3u);
  EXPECT_FALSE(decode_utf8("\xe2\x82", 0));
  EXPECT_FALSE(decode_utf8("a", 1));
  EXPECT_TRUE(is_unicode_space(U'\u3000'));
  EXPECT_TRUE(is_unicode_space(U'\t'));
  EXPECT_FALSE(is_unicode_space(U'x'));
}

}  // namespace
}  // namespace zv::platform
