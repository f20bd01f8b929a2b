/*
 * Pins down the exact diagnostic texts of numbers, tokens and spans, and the match between kind
 * names and enumerators. Syntax-error messages contain these texts, so a change here shows up in
 * them too.
 */
#include "query/token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zv::query {
namespace {

TEST(Token, NumberDebugText) {
  // The values sit on both sides of each switch to exponent form: 0.0001 and 0.00001 at the low
  // end, 9999999999999998.0 and 1e16 at the high end, the former being the largest double below
  // 1e16. 5e-324 is the smallest positive double. NaN can be listed because texts are compared,
  // not numbers.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {2.0, "2.0"},
      {2.5, "2.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-5"},
      {0.000015, "1.5e-5"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e300, "1e300"},
      {-2.0, "-2.0"},
      {-1e-5, "-1e-5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(number_debug_text(value), want) << value;
  }
}

TEST(Token, TextForms) {
  // The expected texts are raw strings, so \n in them means a backslash and an n, which is what
  // the escaped output must hold.
  const std::vector<std::pair<Token, std::string>> cases = {
      {Token::of(TokenKind::Semi), "Semi"},
      {Token::of(TokenKind::ElseIf), "ElseIf"},
      {Token::of(TokenKind::RBrace), "RBrace"},
      {Token::ident("events"), R"(Ident("events"))"},
      {Token::string("a\"b\\c\n\x01"), R"(String("a\"b\\c\n\u{1}"))"},
      {Token::boolean_value(true), "Bool(true)"},
      {Token::boolean_value(false), "Bool(false)"},
      {Token::number_value(2.0), "Number(2.0)"},
      {Token::number_value(1e16), "Number(1e16)"},
  };
  for (const auto& [token, want] : cases) {
    EXPECT_EQ(token_to_string(token), want);
  }
  EXPECT_EQ(span_to_string(Span{4, 9, 1}), "Span { lo: 4, hi: 9, line: 1 }");
  EXPECT_EQ(token_with_span_to_string(Token::ident("x"), Span{0, 1, 1}),
            R"((Ident("x"), Span { lo: 0, hi: 1, line: 1 }))");
}

TEST(Token, KindNamesInDeclarationOrder) {
  EXPECT_EQ(token_kind_name(TokenKind::Ident), "Ident");
  EXPECT_EQ(token_kind_name(TokenKind::Semi), "Semi");
  // Comment is the last enumerator, so a name missing from or added to the table before it would
  // shift this lookup.
  EXPECT_EQ(token_kind_name(TokenKind::Comment), "Comment");
}

}  // namespace
}  // namespace zv::query
