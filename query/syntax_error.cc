/*
 * Renders a syntax error as a pair: the token found with its span, or None at the end of input,
 * and the quoted expectation.
 */
#include "query/syntax_error.h"

#include <fmt/format.h>

#include "datastore/datastore_error.h"
#include "platform/text.h"

namespace zv::query {

std::string SyntaxError::text() const {
  std::string found_text = "None";
  if (found) {
    found_text = fmt::format("Some({})", token_with_span_to_string(found->first, found->second));
  }
  return fmt::format("({}, {})", found_text, platform::debug_quote(expected));
}

}  // namespace zv::query
