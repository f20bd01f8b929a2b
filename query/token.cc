/*
 * Makes tokens and writes the diagnostic texts that syntax errors show.
 * token_with_span_to_string() combines the texts of a token and its span, and token_to_string()
 * adds a payload in parentheses for the four kinds that have one. Numbers go through
 * number_debug_text(), which takes the shortest decimal digits and places the point itself.
 */
#include "query/token.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "datastore/datastore_error.h"
#include "platform/text.h"

namespace zv::query {

// The factories set only the payload of their own kind and leave the rest at the defaults. The
// defaulted equality compares all fields, so a stray value would make equal tokens differ.
Token Token::ident(std::string name) {
  Token t;
  t.kind = TokenKind::Ident;
  t.text = std::move(name);
  return t;
}

Token Token::string(std::string value) {
  Token t;
  t.kind = TokenKind::String;
  t.text = std::move(value);
  return t;
}

Token Token::boolean_value(bool value) {
  Token t;
  t.kind = TokenKind::Bool;
  t.boolean = value;
  return t;
}

Token Token::number_value(double value) {
  Token t;
  t.kind = TokenKind::Number;
  t.number = value;
  return t;
}

Token Token::of(TokenKind kind) {
  Token t;
  t.kind = kind;
  return t;
}

std::string_view token_kind_name(TokenKind kind) {
  // The enumerator's value is the index, so this list must keep the order of TokenKind. A kind
  // beyond the end makes at() throw std::out_of_range.
  static constexpr std::array<std::string_view, 27> kNames = {
      "Ident",  "If",     "ElseIf", "Else",       "Return",   "Bool",    "Number",
      "String", "Plus",   "Minus",  "Star",       "Slash",    "Percent", "Equals",
      "Assign", "LParen", "RParen", "LBracket",   "RBracket", "LBrace",  "RBrace",
      "Comma",  "Colon",  "Semi",   "Whitespace", "Newline",  "Comment"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string number_debug_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
  // prints as "-0.0".
  std::string sign = std::signbit(value) ? "-" : "";
  double magnitude = std::fabs(value);
  // Zero has to leave here, or it would fall under the 1e-4 limit below and get an exponent.
  if (magnitude == 0.0) return sign + "0.0";

  // The shortest digits that read back as the same value, and their decimal exponent.
  std::array<char, 64> buf{};
  // Without a precision, to_chars writes the shortest digits that round-trip. A double needs at
  // most 17 of them, so 64 characters are enough.
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  // 123456.789 arrives as 1.23456789e+05 and leaves the digits 123456789 and the exponent 5.
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The digits 15 with exponent -5 give 1.5e-5; a single digit gets no point, as in 1e16.
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return fmt::format("{}{}e{}", sign, mantissa, exponent);
  }
  std::string int_part;
  std::string frac_part;
  if (exponent >= 0) {
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    // 100 has the one digit 1 and exponent 2, so three integer places are needed and two zeros are
    // added. 123456.789 has nine digits for six places, and the last three become the fraction.
    if (digits.size() <= int_len) {
      int_part = digits + std::string(int_len - digits.size(), '0');
    } else {
      int_part = digits.substr(0, int_len);
      frac_part = digits.substr(int_len);
    }
  } else {
    int_part = "0";
    // The exponent is -1 to -4 here. For 0.00012 it is -4, so three zeros go before the digits 12.
    frac_part = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  if (frac_part.empty()) frac_part = "0";
  return sign + int_part + "." + frac_part;
}

std::string token_to_string(const Token& token) {
  std::string_view name = token_kind_name(token.kind);
  switch (token.kind) {
    case TokenKind::Ident:
    case TokenKind::String:
      return fmt::format("{}({})", name, platform::debug_quote(token.text));
    case TokenKind::Bool:
      return fmt::format("{}({})", name, token.boolean ? "true" : "false");
    case TokenKind::Number:
      return fmt::format("{}({})", name, number_debug_text(token.number));
    default:
      return std::string(name);
  }
}

std::string span_to_string(const Span& span) {
  return fmt::format("Span {{ lo: {}, hi: {}, line: {} }}", span.lo, span.hi, span.line);
}

std::string token_with_span_to_string(const Token& token, const Span& span) {
  return fmt::format("({}, {})", token_to_string(token), span_to_string(span));
}

}  // namespace zv::query
