/*
 * Runs the lexer over short query texts and compares what comes out with the expected tokens, byte
 * offsets and line numbers. lex_all drains a lexer into strings; the table test matches them in
 * full, and the stop test uses them to show that nothing after a stopping character is read. The
 * last test steps a lexer by hand to check a first line other than 1. A lexer only moves forward,
 * so each text gets a new one and the cases share no state.
 */
#include "query/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/token.h"

namespace zv::query {
namespace {

// Every token of `text` with its span, in the diagnostic form, until the stream ends.
std::vector<std::string> lex_all(const std::string& text) {
  // No first line is passed, so counting starts at the default of 1, which the expected spans rely
  // on.
  Lexer lexer(text);
  std::vector<std::string> out;
  // The end of the text and a character that begins no token both end this loop in the same way,
  // so a text cut short shows up only as missing tokens.
  while (auto next = lexer.next_token()) {
    // Token and span go into one string, so a wrong kind, payload, offset or line fails the same
    // comparison and is readable in the failure output.
    out.push_back(token_with_span_to_string(next->first, next->second));
  }
  // An ended stream stays ended.
  EXPECT_FALSE(lexer.next_token().has_value());
  return out;
}

// One row of the table: a text and the complete list of tokens it must give, in order. An empty
// list means the stream ends without a token.
struct LexCase {
  std::string text;
  std::vector<std::string> tokens;
};

// Some rows stop before the end of their text. In 1.2.3 the number takes bytes 0 to 3, then the
// second point begins no token, so the last 3 is never lexed. The row starting with C: ends at
// byte 13, where a lone quote closes no string.
TEST(Lexer, TokensAndSpans) {
  // The fallback for unclosed strings can be traced in the row whose text is quote, a, backslash,
  // quote, b. The quote at byte 3 follows a backslash, so the scan notes length 4 and goes on; it
  // meets no other quote and returns 4. The payload drops the first and last characters, leaving a
  // and the backslash, and b becomes its own token. In the two rows with 400 zeros the value is
  // out of range for a double: a nonzero digit before the point gives infinity, only zeros there
  // give 0.0.
  const std::vector<LexCase> cases = {
      {"RETURN = 1;",
       {R"((Ident("RETURN"), Span { lo: 0, hi: 6, line: 1 }))",
        "(Assign, Span { lo: 7, hi: 8, line: 1 })",
        "(Number(1.0), Span { lo: 9, hi: 10, line: 1 })",
        "(Semi, Span { lo: 10, hi: 11, line: 1 })"}},
      {"", {}},
      {" \t\r\n\n# only a comment é\n  ", {}},
      // Line feeds count lines; offsets count bytes of the whole text.
      {"a = 1;\n\nb",
       {R"((Ident("a"), Span { lo: 0, hi: 1, line: 1 }))",
        "(Assign, Span { lo: 2, hi: 3, line: 1 })", "(Number(1.0), Span { lo: 4, hi: 5, line: 1 })",
        "(Semi, Span { lo: 5, hi: 6, line: 1 })",
        R"((Ident("b"), Span { lo: 8, hi: 9, line: 3 }))"}},
      {"a; # note\nb",
       {R"((Ident("a"), Span { lo: 0, hi: 1, line: 1 }))", "(Semi, Span { lo: 1, hi: 2, line: 1 })",
        R"((Ident("b"), Span { lo: 10, hi: 11, line: 2 }))"}},
      {"a\r\nb",
       {R"((Ident("a"), Span { lo: 0, hi: 1, line: 1 }))",
        R"((Ident("b"), Span { lo: 3, hi: 4, line: 2 }))"}},
      // A line feed inside a string is not counted.
      {"\"a\nb\";",
       {R"((String("a\nb"), Span { lo: 0, hi: 5, line: 1 }))",
        "(Semi, Span { lo: 5, hi: 6, line: 1 })"}},
      // Backslash-quote pairs become quotes; nothing else is decoded.
      {R"("say \"hi\"")", {R"((String("say \"hi\""), Span { lo: 0, hi: 12, line: 1 }))"}},
      {R"("a\nb\\c")", {R"((String("a\\nb\\\\c"), Span { lo: 0, hi: 9, line: 1 }))"}},
      // The longest match runs to the last quote that can close the literal.
      {R"("C:\"; y = "z")",
       {R"((String("C:\"; y = "), Span { lo: 0, hi: 12, line: 1 }))",
        R"((Ident("z"), Span { lo: 12, hi: 13, line: 1 }))"}},
      // Without a closing quote, the literal ends after its last backslash-quote pair.
      {R"("a\"b)",
       {R"((String("a\\"), Span { lo: 0, hi: 4, line: 1 }))",
        R"((Ident("b"), Span { lo: 4, hi: 5, line: 1 }))"}},
      {R"(x "abc)", {R"((Ident("x"), Span { lo: 0, hi: 1, line: 1 }))"}},
      {R"("" "\" x)",
       {R"((String(""), Span { lo: 0, hi: 2, line: 1 }))",
        R"((String("\\"), Span { lo: 3, hi: 6, line: 1 }))",
        R"((Ident("x"), Span { lo: 7, hi: 8, line: 1 }))"}},
      // A quote after any backslash may continue the literal, even after a doubled backslash.
      {R"("a\\"b";)",
       {R"((String("a\\\"b"), Span { lo: 0, hi: 7, line: 1 }))",
        "(Semi, Span { lo: 7, hi: 8, line: 1 })"}},
      {R"("a\\" b)",
       {R"((String("a\\\\"), Span { lo: 0, hi: 5, line: 1 }))",
        R"((Ident("b"), Span { lo: 6, hi: 7, line: 1 }))"}},
      {"\"é\"", {R"((String("é"), Span { lo: 0, hi: 4, line: 1 }))"}},
      // Numbers: digits, an optional point and more digits; no sign, no exponent.
      {"3.x",
       {"(Number(3.0), Span { lo: 0, hi: 2, line: 1 })",
        R"((Ident("x"), Span { lo: 2, hi: 3, line: 1 }))"}},
      {"1.2.3", {"(Number(1.2), Span { lo: 0, hi: 3, line: 1 })"}},
      {"1e5",
       {"(Number(1.0), Span { lo: 0, hi: 1, line: 1 })",
        R"((Ident("e5"), Span { lo: 1, hi: 3, line: 1 }))"}},
      {"-3.25",
       {"(Minus, Span { lo: 0, hi: 1, line: 1 })",
        "(Number(3.25), Span { lo: 1, hi: 5, line: 1 })"}},
      {"007", {"(Number(7.0), Span { lo: 0, hi: 3, line: 1 })"}},
      {"1" + std::string(400, '0'), {"(Number(inf), Span { lo: 0, hi: 401, line: 1 })"}},
      {"0." + std::string(400, '0') + "1", {"(Number(0.0), Span { lo: 0, hi: 403, line: 1 })"}},
      // Keywords only as whole words; case matters.
      {"elif else elsewhere",
       {"(ElseIf, Span { lo: 0, hi: 4, line: 1 })", "(Else, Span { lo: 5, hi: 9, line: 1 })",
        R"((Ident("elsewhere"), Span { lo: 10, hi: 19, line: 1 }))"}},
      {"if iffy return return2 _9",
       {"(If, Span { lo: 0, hi: 2, line: 1 })",
        R"((Ident("iffy"), Span { lo: 3, hi: 7, line: 1 }))",
        "(Return, Span { lo: 8, hi: 14, line: 1 })",
        R"((Ident("return2"), Span { lo: 15, hi: 22, line: 1 }))",
        R"((Ident("_9"), Span { lo: 23, hi: 25, line: 1 }))"}},
      {"True true TRUE False false true_value",
       {"(Bool(true), Span { lo: 0, hi: 4, line: 1 })",
        "(Bool(true), Span { lo: 5, hi: 9, line: 1 })",
        R"((Ident("TRUE"), Span { lo: 10, hi: 14, line: 1 }))",
        "(Bool(false), Span { lo: 15, hi: 20, line: 1 })",
        "(Bool(false), Span { lo: 21, hi: 26, line: 1 })",
        R"((Ident("true_value"), Span { lo: 27, hi: 37, line: 1 }))"}},
      // Equals signs by longest match.
      {"a==b=c===",
       {R"((Ident("a"), Span { lo: 0, hi: 1, line: 1 }))",
        "(Equals, Span { lo: 1, hi: 3, line: 1 })",
        R"((Ident("b"), Span { lo: 3, hi: 4, line: 1 }))",
        "(Assign, Span { lo: 4, hi: 5, line: 1 })",
        R"((Ident("c"), Span { lo: 5, hi: 6, line: 1 }))",
        "(Equals, Span { lo: 6, hi: 8, line: 1 })", "(Assign, Span { lo: 8, hi: 9, line: 1 })"}},
      {"+-*/%()[]{},:;",
       {"(Plus, Span { lo: 0, hi: 1, line: 1 })", "(Minus, Span { lo: 1, hi: 2, line: 1 })",
        "(Star, Span { lo: 2, hi: 3, line: 1 })", "(Slash, Span { lo: 3, hi: 4, line: 1 })",
        "(Percent, Span { lo: 4, hi: 5, line: 1 })", "(LParen, Span { lo: 5, hi: 6, line: 1 })",
        "(RParen, Span { lo: 6, hi: 7, line: 1 })", "(LBracket, Span { lo: 7, hi: 8, line: 1 })",
        "(RBracket, Span { lo: 8, hi: 9, line: 1 })", "(LBrace, Span { lo: 9, hi: 10, line: 1 })",
        "(RBrace, Span { lo: 10, hi: 11, line: 1 })", "(Comma, Span { lo: 11, hi: 12, line: 1 })",
        "(Colon, Span { lo: 12, hi: 13, line: 1 })", "(Semi, Span { lo: 13, hi: 14, line: 1 })"}},
  };
  for (const LexCase& c : cases) {
    // Adds the input text to a failure message, as the rows have no names. EXPECT_EQ lets the
    // remaining rows run after a mismatch.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lex_all(c.text), c.tokens);
  }
}

// The stream ends silently at the first character that begins no token.
TEST(Lexer, StopsAtCharacterThatBeginsNoToken) {
  // The NUL is built by count because a string made from the literal "\0" would be empty and stop
  // nothing. The unclosed quote works as a stopper only because the text appended after it holds
  // no further quote.
  const std::vector<std::string> stoppers = {
      "@", "!",    "<",    ">",          "?",
      "&", "|",    "'",    ".",          "\\",
      "é", "\x01", "\xff", "\"unclosed", std::string(1, '\0')};
  for (const std::string& stop : stoppers) {
    SCOPED_TRACE(stop);
    // The stopper sits at byte 12, after four tokens. If the lexer merely skipped it, x = 2; would
    // add four more and the size check would fail.
    std::vector<std::string> tokens = lex_all("RETURN = 1; " + stop + " x = 2;");
    // This must be fatal, since back() on an empty vector is undefined.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens.back(), "(Semi, Span { lo: 10, hi: 11, line: 1 })");
  }
}

TEST(Lexer, StartingLine) {
  Lexer lexer("a\nb", 5);
  auto a = lexer.next_token();
  auto b = lexer.next_token();
  // Both results must hold a token before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->second.line, 5u);
  EXPECT_EQ(b->second.line, 6u);
}

}  // namespace
}  // namespace zv::query
