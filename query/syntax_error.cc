#include "query/syntax_error.h"

#include <fmt/format.h>

#include "datastore/datastore_error.h"
#include "platform/text.h"

namespace zv::query {

std::string syntax_error_to_string(const SyntaxError& error) {
  std::string found = "None";
  if (error.found) {
    found =
        fmt::format("Some({})", token_with_span_to_string(error.found->first, error.found->second));
  }
  return fmt::format("({}, {})", found, platform::debug_quote(error.expected));
}

}  // namespace zv::query
