// The error that ends a failed parse: the token at which the parser stopped (nothing at the end
// of input) and the fixed message of the parser state, naming the tokens it expected there.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "query/token.h"

namespace zv::query {

struct SyntaxError {
  std::optional<std::pair<Token, Span>> found;
  std::string expected;

  // One line of text, as in
  // (Some((Semi, Span { lo: 12, hi: 13, line: 2 })), "expected `Comma` or `RBracket`")
  // or (None, "expected `LBrace`").
  std::string text() const;

  friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

}  // namespace zv::query
