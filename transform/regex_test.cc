/*
 * Checks Regex from compilation to search: which texts match, what errors carry, and how one
 * pattern behaves when shared by threads. Both steps return std::expected, so the tests first
 * assert that a value or an error is present and only then read it.
 */
#include "transform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zv::transform {
namespace {

TEST(RegexTest, SearchIsUnanchored) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The pattern "^.$" accepts the two bytes of one accented letter only if the text is read as
  // UTF-8; matching by bytes would see two characters and fail.
  const Case cases[] = {
      {"123", "x123y", true},
      {"^123$", "x123y", false},
      {"^123$", "123", true},
      {"(?i)work", "WORK", true},
      {"work", "WORK", false},
      {"foo(?=bar)", "foobar", true},  // look-ahead
      {"foo(?=bar)", "foobaz", false},
      {"(?<!x)y", "xy", false},  // look-behind
      {"(?<!x)y", "ay", true},
      {"^.$", "\xc3\xa9", true},               // one code point, two bytes
      {"(?i)\xc3\xa9", "\xc3\x89", true},      // case folding beyond ASCII
      {"^\\w+$", "gr\xc3\xbc\xc3\x9f", true},  // Unicode word characters
      {"", "", true},
      {"a", "", false},
  };
  for (const Case& c : cases) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex.has_value()) << c.pattern;
    auto found = (*regex)->search(c.text);
    ASSERT_TRUE(found.has_value()) << c.pattern;
    EXPECT_EQ(*found, c.match) << c.pattern << " on " << c.text;
  }
}

TEST(RegexTest, CompileErrorCarriesPosition) {
  struct Case {
    const char* pattern;
    std::size_t position;
  };
  // Positions are byte offsets counted from 0. For the unclosed "(" and "ab[" the offset is the
  // pattern's length, 1 and 3; for "a)" it is the stray bracket itself.
  const Case cases[] = {{"(", 1}, {"ab[", 3}, {"a)", 1}};
  for (const Case& c : cases) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_FALSE(regex.has_value()) << c.pattern;
    EXPECT_EQ(regex.error().kind, RegexError::Kind::kParse);
    EXPECT_EQ(regex.error().position, c.position) << c.pattern;
    EXPECT_FALSE(regex.error().description.empty());
    EXPECT_EQ(regex.error().text(), "Parsing error at position " + std::to_string(c.position) +
                                        ": " + regex.error().description);
  }
}

TEST(RegexTest, CatastrophicPatternHitsTheLimit) {
  auto regex = Regex::compile("^(a+)+$");
  ASSERT_TRUE(regex.has_value());
  // A run of 40 letters can be split between the nested repeats in 2^39 ways, and the final "b"
  // makes each one fail. That is far beyond the match limit of 1,000,000, so the search must end
  // with an error, not with false.
  std::string text(40, 'a');
  text += 'b';
  auto found = (*regex)->search(text);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, RegexError::Kind::kRuntime);
  EXPECT_EQ(found.error().text(), found.error().description);
  EXPECT_FALSE(found.error().description.empty());
}

TEST(RegexTest, InvalidUtf8TextIsSearchedSafely) {
  auto regex = Regex::compile("b");
  ASSERT_TRUE(regex.has_value());
  // The literal is written in two pieces because "b" is a hex digit and would otherwise be read as
  // part of the \xff escape. The match lies after the invalid byte, so the search must resume
  // there.
  auto found = (*regex)->search(
      "a\xff"
      "b");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);
  // A lone lead byte is invalid text, yet the result is a plain "no match" and not an error.
  found = (*regex)->search("\xc3");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(*found);
}

TEST(RegexTest, OnePatternServesManyThreads) {
  auto regex = Regex::compile("(?<=id=)\\d+");
  ASSERT_TRUE(regex.has_value());
  std::shared_ptr<const Regex> shared = *regex;
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements do not move. Each thread writes only its own
  // element, and the counts are read after the joins, so no lock is needed.
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // An error counts as no hit here and as a wrong hit on the next line, so a total of 1000
        // means that both searches gave the right answer in each round.
        if (shared->search("x id=" + std::to_string(i)).value_or(false)) ++hits[t];
        if (shared->search("x id=").value_or(true)) --hits[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int h : hits) EXPECT_EQ(h, 1000);
}

}  // namespace
}  // namespace zv::transform
