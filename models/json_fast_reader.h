// A one-pass reader for JSON text that needs no reports: the store's data column and small
// bodies. It accepts exactly the texts parse_json accepts and builds the same values (numbers in
// the same classes, a repeated key keeping its last value), but it says only yes or no: on any
// text it does not take (a syntax error, nesting deeper than kJsonMaxDepth, a byte order mark, a
// number that does not fit) the caller runs parse_json's full reader for the error. Its speed comes
// from reading the bytes in place, without events, readers or a position count.
#pragma once

#include <cstddef>
#include <string_view>

#include "models/json.h"

namespace zv::models::internal {

// What a read may take besides the grammar. With `unique_keys`, a key repeated in one object is
// also left to the full reader (a record reader refuses it where a value keeps the last one).
// `budget` counts the values' memory as the full reader estimates it.
struct FastReadLimits {
  std::size_t max_depth = kJsonMaxDepth;
  bool unique_keys = false;
  std::size_t budget = kJsonMemoryBudget;
};

// Reads `text` into `out`; false (and `out` unspecified) when the full reader must tell why not.
bool fast_parse_json(std::string_view text, Json& out, const FastReadLimits& limits = {});

// True when `text` is valid JSON exactly as write_json writes the value it holds: no blanks, keys
// unique and in ascending byte order, strings escaped as write_json_string escapes them, numbers
// in their written form. Such a text can be copied where write_json's output is expected.
bool fast_is_canonical_json(std::string_view text);

}  // namespace zv::models::internal
