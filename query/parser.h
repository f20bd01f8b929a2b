// The query parser: an LALR(1) parser of the query grammar that pulls tokens from a Lexer and
// builds the syntax tree. It keeps its stacks on the heap, so nesting depth costs memory, not call
// stack; it stops at the first token that has no action in the current state.
#pragma once

#include <expected>

#include "query/ast.h"
#include "query/lexer.h"
#include "query/syntax_error.h"

namespace zv::query {

// Parses the whole token stream of `lexer` into a Program, or fails with the first SyntaxError.
std::expected<Program, SyntaxError> parse(Lexer lexer);

}  // namespace zv::query
