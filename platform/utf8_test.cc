/*
 * Checks the UTF-8 functions on small byte strings, mostly at the borders of what is well-formed:
 * overlong forms, surrogates, values above U+10FFFF and cut sequences.
 */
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
  // The refused rows are overlong (C0 AF, E0 80 AF), above U+10FFFF (F4 90 80 80), cut short, a
  // lone continuation byte, and a lead byte followed by 28.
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

TEST(Utf8, IllFormedSubpartLength) {
  struct Case {
    std::string text;
    size_t length;
  };
  // ED A0 80 gives 1 because A0 after ED would begin a surrogate, so the subpart ends before it.
  const Case cases[] = {
      {"\x80", 1},         {"\xc0\xaf", 1},         {"\xff", 1},
      {"\xe2\x82", 2},     {"\xe2\x82x", 2},        {"\xe0\x80\xaf", 1},
      {"\xed\xa0\x80", 1}, {"\xf0\x9f\x98", 3},     {"\xf4\x90\x80\x80", 1},
      {"\xc3\x28", 1},     {"\xf0\x9f\x98\x28", 3},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_utf8(c.text, 0)) << c.text;
    EXPECT_EQ(ill_formed_utf8_length(c.text, 0), c.length) << c.text;
  }
}

TEST(Utf8, LossyReplacesEveryBadByte) {
  EXPECT_EQ(lossy_utf8("plain \xe2\x82\xac"), "plain \xe2\x82\xac");
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8(""), "");
  std::string out = "x";
  append_lossy_utf8(out, "\xc0");
  EXPECT_EQ(out, "x\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\xe3\x80\x80"
                               "a b\xc2\xa0\n"),
            "a b");
  // The loop at the front consumes everything here, so the one at the back has nothing to do.
  EXPECT_EQ(trim_unicode_space("\xe3\x80\x80"), "");
  EXPECT_EQ(trim_unicode_space("a\xff "), "a\xff");
  // An ill-formed byte counts as no space, so the blank behind it is kept.
  EXPECT_EQ(trim_unicode_space("\x80 a"), "\x80 a");
  EXPECT_EQ(trim_unicode_space(""), "");
}

}  // namespace
}  // namespace zv::platform
