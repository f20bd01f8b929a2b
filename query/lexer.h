// The query lexer: a longest-match scanner that hands the tokens of one query text to the parser,
// one at a time. It never fails: whitespace, line feeds and comments are skipped (line feeds count
// lines), and the stream ends at the end of the text or at the first character that begins no
// token; the rest of the text is then never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "query/token.h"

namespace zv::query {

class Lexer {
 public:
  // A lexer over the whole of `text`, whose first line is `line`.
  explicit Lexer(std::string text, std::uint64_t line = 1);

  // The next token with its span, or nothing at the end of the token stream.
  std::optional<std::pair<Token, Span>> next_token();

 private:
  std::string text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  bool ended_ = false;
};

}  // namespace zv::query
