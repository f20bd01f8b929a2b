// Tokens of the query language and their positions, with the diagnostic texts that syntax-error
// messages are built from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::query {

// Token kinds in declaration order. Whitespace, Newline and Comment are recognised by the lexer
// but never handed to the parser.
enum class TokenKind {
  Ident,
  If,
  ElseIf,
  Else,
  Return,
  Bool,
  Number,
  String,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Equals,
  Assign,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Colon,
  Semi,
  Whitespace,
  Newline,
  Comment,
};

// One token. `text` is the payload of Ident (the name) and String (the decoded text), `boolean`
// that of Bool and `number` that of Number; the other kinds carry nothing.
struct Token {
  TokenKind kind = TokenKind::Semi;
  std::string text;
  bool boolean = false;
  double number = 0.0;

  static Token ident(std::string name);
  static Token string(std::string value);
  static Token boolean_value(bool value);
  static Token number_value(double value);
  static Token of(TokenKind kind);

  friend bool operator==(const Token&, const Token&) = default;
};

// Position of a token: byte offsets `lo` (first byte) and `hi` (one past the last) from the start
// of the whole query text, and the line on which the token starts.
struct Span {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint64_t line = 1;

  friend bool operator==(const Span&, const Span&) = default;
};

// The kind's name, as in "ElseIf".
std::string_view token_kind_name(TokenKind kind);

// Diagnostic text of a token: Semi, Ident("x"), String("a\"b"), Bool(true), Number(2.0).
std::string token_to_string(const Token& token);

// Diagnostic text of a float: shortest text that reads back as the same value, always with a
// fractional part, exponent form for magnitudes from 1e16 up and non-zero ones below 1e-4.
std::string number_debug_text(double value);

// Span { lo: 4, hi: 9, line: 1 }
std::string span_to_string(const Span& span);

// (Ident("x"), Span { lo: 0, hi: 1, line: 1 })
std::string token_with_span_to_string(const Token& token, const Span& span);

}  // namespace zv::query
