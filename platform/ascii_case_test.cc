/*
 * Checks that folding touches only A-Z and a-z, and that equality, prefix and ordering all use
 * that same folding.
 */
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // U+212A is the Kelvin sign, which Unicode lowering would turn into a plain k; here its bytes
  // must stay.
  EXPECT_EQ(ascii_lower("Content-TYPE: Text/HTML; ÄÖ \u212A"),
            "content-type: text/html; ÄÖ \u212A");
  EXPECT_EQ(ascii_lower(""), "");
  // The bytes next to the letters ('@' before A, '[' after Z) are not letters.
  EXPECT_EQ(ascii_lower("@AZ["), "@az[");
}

TEST(AsciiCase, ComparesWithoutCase) {
  struct Case {
    std::string_view a, b;
    bool equal, less;
  };
  // The last pair is Ä and ä in UTF-8: the first bytes match, then 84 sorts before A4, unfolded.
  const Case cases[] = {
      {"Chunked", "chunked", true, false},
      {"LOCALHOST", "localhost", true, false},
      {"localhos", "localhost", false, true},
      {"b", "A", false, false},
      {"a", "B", false, true},
      {"\xC3\x84", "\xC3\xA4", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(ascii_iless(c.a, c.b), c.less) << c.a << " " << c.b;
  }
  EXPECT_TRUE(ascii_istarts_with("UTC+1", "utc"));
  EXPECT_TRUE(ascii_istarts_with("Moz-Extension://x", "moz-extension://"));
  EXPECT_FALSE(ascii_istarts_with("ut", "utc"));
}

}  // namespace
}  // namespace zv::platform
