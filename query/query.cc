/*
 * Runs a query in two stages, parse and then interpret, and returns a parse failure as a
 * QueryError before the second stage starts.
 */
#include "query/query.h"

#include <string>
#include <utility>

#include "platform/log.h"
#include "query/interpret.h"
#include "query/lexer.h"
#include "query/parser.h"
#include "query/syntax_error.h"

namespace zv::query {

QueryResult evaluate_query(std::string_view text, const models::TimeInterval& period,
                           const datastore::Datastore& store) {
  // This memory ends with the call, so callers that need one account across several periods use
  // the other overload.
  QueryMemory memory;
  return evaluate_query(text, period, store, memory);
}

QueryResult evaluate_query(std::string_view text, const models::TimeInterval& period,
                           const datastore::Datastore& store, QueryMemory& memory) {
  auto program = parse(Lexer(std::string(text), 1));
  if (!program) {
    // Kept in a variable because the text is needed twice: it is logged first and only then moved
    // into the error.
    std::string message = program.error().text();
    platform::logger("zv_query")->warn("ParsingError: {}", message);
    return std::unexpected(QueryError::parsing_error(std::move(message)));
  }
  return interpret_program(std::move(*program), period, store, memory);
}

}  // namespace zv::query
