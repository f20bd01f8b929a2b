#include "query/lexer.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace zv::query {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// The keyword a whole word spells, or an identifier.
Token word_token(std::string_view word) {
  if (word == "if") return Token::of(TokenKind::If);
  if (word == "elif") return Token::of(TokenKind::ElseIf);
  if (word == "else") return Token::of(TokenKind::Else);
  if (word == "return") return Token::of(TokenKind::Return);
  if (word == "true" || word == "True") return Token::boolean_value(true);
  if (word == "false" || word == "False") return Token::boolean_value(false);
  return Token::ident(std::string(word));
}

// The float nearest to a literal of digits with an optional fractional part. Literals too large
// for the format read as infinity; tiny ones (only zeros before the point) as zero.
double number_value(std::string_view literal) {
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                   std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    std::string_view int_part = literal.substr(0, literal.find('.'));
    bool all_zero = int_part.find_first_not_of('0') == std::string_view::npos;
    return all_zero ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return value;
}

// The length of the longest string literal at the start of `rest` (which begins with a double
// quote), or 0 when none closes. An item inside is a backslash-quote pair or any character other
// than a double quote; a quote right after a backslash both closes the literal and continues it.
std::size_t string_length(std::string_view rest) {
  std::size_t longest = 0;
  std::size_t i = 1;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
      longest = i + 2;
      i += 2;
      continue;
    }
    ++i;
  }
  return longest;
}

// The payload of a string literal: the text between its first and last character with every
// backslash-quote pair, left to right, replaced by a double quote.
std::string string_payload(std::string_view literal) {
  std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
      out.push_back('"');
      ++i;
    } else {
      out.push_back(inner[i]);
    }
  }
  return out;
}

std::optional<TokenKind> single_char_kind(char c) {
  switch (c) {
    case '+':
      return TokenKind::Plus;
    case '-':
      return TokenKind::Minus;
    case '*':
      return TokenKind::Star;
    case '/':
      return TokenKind::Slash;
    case '%':
      return TokenKind::Percent;
    case '(':
      return TokenKind::LParen;
    case ')':
      return TokenKind::RParen;
    case '[':
      return TokenKind::LBracket;
    case ']':
      return TokenKind::RBracket;
    case '{':
      return TokenKind::LBrace;
    case '}':
      return TokenKind::RBrace;
    case ',':
      return TokenKind::Comma;
    case ':':
      return TokenKind::Colon;
    case ';':
      return TokenKind::Semi;
    default:
      return std::nullopt;
  }
}

}  // namespace

Lexer::Lexer(std::string text, std::uint64_t line) : text_(std::move(text)), line_(line) {}

std::optional<std::pair<Token, Span>> Lexer::next_token() {
  const std::string_view text(text_);
  while (!ended_ && pos_ < text.size()) {
    const std::size_t start = pos_;
    const std::string_view rest = text.substr(start);
    const char c = rest[0];
    std::size_t len = 0;
    Token token;

    if (c == ' ' || c == '\t' || c == '\r') {
      while (pos_ < text.size() && (text[pos_] == ' ' || text[pos_] == '\t' || text[pos_] == '\r'))
        ++pos_;
      continue;
    }
    if (c == '\n') {
      ++pos_;
      ++line_;
      continue;
    }
    if (c == '#') {
      std::size_t end = rest.find('\n');
      pos_ = end == std::string_view::npos ? text.size() : start + end;
      continue;
    }

    if (is_letter(c) || c == '_') {
      while (len < rest.size() && is_ident_char(rest[len])) ++len;
      token = word_token(rest.substr(0, len));
    } else if (is_digit(c)) {
      while (len < rest.size() && is_digit(rest[len])) ++len;
      if (len < rest.size() && rest[len] == '.') {
        ++len;
        while (len < rest.size() && is_digit(rest[len])) ++len;
      }
      token = Token::number_value(number_value(rest.substr(0, len)));
    } else if (c == '"') {
      len = string_length(rest);
      if (len > 0) token = Token::string(string_payload(rest.substr(0, len)));
    } else if (c == '=') {
      len = rest.size() > 1 && rest[1] == '=' ? 2 : 1;
      token = Token::of(len == 2 ? TokenKind::Equals : TokenKind::Assign);
    } else if (auto kind = single_char_kind(c)) {
      len = 1;
      token = Token::of(*kind);
    }

    if (len == 0) {
      // No token begins here: the stream ends and the rest of the text is never read.
      ended_ = true;
      break;
    }
    pos_ = start + len;
    return std::make_pair(std::move(token), Span{start, start + len, line_});
  }
  return std::nullopt;
}

}  // namespace zv::query
