/*
 * Checks split_argument_words against a table of texts and their expected words, then against
 * three texts left open.
 */
#include "desktop/modules/argument_words.h"

#include <gtest/gtest.h>

namespace zv::desktop {
namespace {

TEST(ArgumentWords, Splits) {
  using W = std::vector<std::string>;
  // C++ undoes its own escapes first: "a\\\nb" reaches the function as a, a backslash, a line feed
  // and b.
  struct Case {
    std::string text;
    W words;
  } cases[] = {
      {"", {}},
      {"  daemon  ", {"daemon"}},
      {"--a b\tc", {"--a", "b", "c"}},
      {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
      {"\"x\\\"y\\\\z\\n\"", {"x\"y\\z\\n"}},
      {"'it''s'", {"its"}},
      {"a\"b\"c", {"abc"}},
      {"''", {""}},
      {"a \\\n b", {"a", "b"}},
      {"a\\\nb", {"ab"}},
      {"\"a\\\nb\"", {"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_argument_words(c.text).value(), c.words) << c.text;
  for (const char* bad : {"\"open", "'open", "trailing\\"}) {
    EXPECT_EQ(split_argument_words(bad).error(), "missing closing quote") << bad;
  }
}

}  // namespace
}  // namespace zv::desktop
