/*
 * Checks encoding and decoding against fixed strings: one shared text under each encode set, two
 * form values, and a table of well-formed and broken escapes.
 */
#include "platform/percent_encode.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(PercentEncodeTest, EachSetEncodesItsOwnCharacters) {
  // The same text under every set: what each set adds over the one it builds on.
  const std::string text = "a \"#<>'?^`{}/:;=@[\\]|%~\x01\x7f\xC3\xA9";
  struct Case {
    EncodeSet set;
    std::string expected;
  };
  // The letter, '%' and '~' stay in each row, while 0x01, 0x7F and the UTF-8 bytes C3 A9 are
  // encoded in each.
  const Case cases[] = {
      {EncodeSet::kC0Control, "a \"#<>'?^`{}/:;=@[\\]|%~%01%7F%C3%A9"},
      {EncodeSet::kFragment, "a%20%22#%3C%3E'?^%60{}/:;=@[\\]|%~%01%7F%C3%A9"},
      {EncodeSet::kQuery, "a%20%22%23%3C%3E'?^`{}/:;=@[\\]|%~%01%7F%C3%A9"},
      {EncodeSet::kSpecialQuery, "a%20%22%23%3C%3E%27?^`{}/:;=@[\\]|%~%01%7F%C3%A9"},
      {EncodeSet::kPath, "a%20%22%23%3C%3E'%3F%5E%60%7B%7D/:;=@[\\]|%~%01%7F%C3%A9"},
      {EncodeSet::kUserinfo,
       "a%20%22%23%3C%3E'%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%~%01%7F%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(text, c.set), c.expected) << static_cast<int>(c.set);
  }
}

TEST(PercentEncodeTest, FormValuesUseTheFormSerialization) {
  EXPECT_EQ(form_encode("2024-05-01T12:00:00.250+00:00"), "2024-05-01T12%3A00%3A00.250%2B00%3A00");
  EXPECT_EQ(form_encode("a b*~"), "a+b*%7E");
}

TEST(PercentEncodeTest, DecodeOnlyWellFormedEscapes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The explicit length of 2 keeps the zero byte that %00 decodes to, where a plain literal would
  // end. In %%41 the first '%' has no two hex digits after it and stays; the scan then reads %41
  // as 'A'.
  const Case cases[] = {
      {"", ""},         {"%41%62", "Ab"}, {"%c3%A9", "\xC3\xA9"}, {"%00x", std::string("\0x", 2)},
      {"100%", "100%"}, {"%4", "%4"},     {"%zz%4g", "%zz%4g"},   {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zv::platform
