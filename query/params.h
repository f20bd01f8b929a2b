// Readers that turn the argument values of built-in functions into the typed inputs of the store
// and the event transforms, with the messages a query author sees when an argument has the wrong
// shape. Every error is InvalidFunctionParameters, except a rule pattern that does not compile
// (RegexCompileError). Readers stop at the first problem; nothing partly read is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/event.h"
#include "query/datatype.h"
#include "query/query_error.h"
#include "transform/classify.h"

namespace zv::query {

// "Expected {} parameters in function, got {}" when `given` is not `expected`.
std::expected<void, QueryError> check_arg_count(std::size_t given, std::size_t expected);

// A copy of the text of a String.
std::expected<std::string, QueryError> get_string(const DataType& value);
// A List of Strings.
std::expected<std::vector<std::string>, QueryError> get_string_list(DataType value);
// A List of Events, moved out unchanged (ids included).
std::expected<std::vector<models::Event>, QueryError> get_event_list(DataType value);
// A List of values that have a JSON form (see datatype_to_json_param).
std::expected<std::vector<models::Json>, QueryError> get_json_values(DataType value);

// A rule dict: {"type": "none"} or {"type": "regex", "regex": ..., "ignore_case": ...,
// "select_keys": [...]}.
std::expected<transform::ClassifyRule, QueryError> rule_from_dict(const DataType& value);
// A List of [tag, rule dict] tuples.
std::expected<std::vector<transform::TagRule>, QueryError> get_tag_rules(DataType value);
// A List of [category path, rule dict] tuples; the weight comes from the dict's "priority", else
// its "weight".
std::expected<std::vector<transform::CategoryRule>, QueryError> get_category_rules(DataType value);

// The weight of a category rule: none for a value that is not a Dict or holds neither
// "priority" nor "weight" (priority wins); the entry must be a Number holding a finite integer.
std::expected<std::optional<std::int64_t>, QueryError> rule_weight(const DataType& value);

}  // namespace zv::query
