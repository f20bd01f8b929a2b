#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::platform {
namespace {

TEST(DebugQuote, EscapesWhatDoesNotShowAsItself) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\0\n\r\t", 4), R"("\0\n\r\t")"},
      {"\x01\x7f\xc2\x85", R"("\u{1}\u{7f}\u{85}")"},
      // Format characters, separators other than the blank, private use, unassigned.
      {"a\u200bb\u00a0c\u2028d", R"("a\u{200b}b\u{a0}c\u{2028}d")"},
      {"\ue000\U000e0001\U0010ffff", R"("\u{e000}\u{e0001}\u{10ffff}")"},
      // Letters, marks, symbols and emoji of any script stay as written.
      {"J\u00fcrgen \u4e2d\u6587 e\u0301 \u20ac \U0001f600",
       "\"J\u00fcrgen \u4e2d\u6587 e\u0301 \u20ac \U0001f600\""},
      {"bad\xff", R"("bad\u{ff}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}

TEST(PrintableText, EscapesOnlyWhatDoesNotShow) {
  EXPECT_EQ(printable_text("ci \"x\" a\\b \u00e9"), "ci \"x\" a\\b \u00e9");
  EXPECT_EQ(printable_text("a\nb\x01\xff"), R"(a\nb\u{1}\u{ff})");
}

}  // namespace
}  // namespace zv::platform

namespace zv::platform {
namespace {

TEST(LowerCase, UnicodeMapping) {
  EXPECT_EQ(lower_case("WORK"), "work");
  EXPECT_EQ(lower_case("WOR\u212A"), "work");  // the Kelvin sign lowers to an ASCII k
  EXPECT_EQ(lower_case("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
  EXPECT_EQ(lower_case(""), "");
}

}  // namespace
}  // namespace zv::platform
