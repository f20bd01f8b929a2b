/*
 * Turns the loosely typed values passed to query functions into the C++ types those functions
 * need: strings, events, JSON values and classification rules. The list converters take their
 * argument by value so they can move elements out, while helpers taking a const reference copy and
 * leave the caller's value whole. The rule list converters build on get_string, get_string_list,
 * rule_weight and rule_from_dict. Conversion stops at the first fault, which is returned as a
 * QueryError in place of any partial result.
 */
#include "query/params.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

namespace zv::query {

namespace {

// Returning std::unexpected rather than a full result lets one helper serve functions whose
// success types differ.
std::unexpected<QueryError> invalid(std::string message) {
  return std::unexpected(QueryError::invalid_function_parameters(std::move(message)));
}

std::unexpected<QueryError> expected_list(const DataType& value) {
  return invalid("Expected function parameter of type List, got " + to_string(value));
}

std::unexpected<QueryError> expected_string(const DataType& value) {
  return invalid("Expected function parameter of type String, list contains " + to_string(value));
}

// The elements of a tuple in the list form without its List( ) wrapper: [a, b].
std::string bracketed(const List& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_string(items[i]);
  }
  out += ']';
  return out;
}

// The pointer refers into the dict, so it must not outlive it. Null means the key is absent, which
// callers treat as an error for required fields and as a default for optional ones.
const DataType* dict_entry(const Dict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

}  // namespace

std::expected<void, QueryError> check_arg_count(std::size_t given, std::size_t expected) {
  if (given != expected) {
    return invalid(fmt::format("Expected {} parameters in function, got {}", expected, given));
  }
  return {};
}

// Copies the text, so the value can still be printed in a later error message.
std::expected<std::string, QueryError> get_string(const DataType& value) {
  if (const std::string* text = value.get_if<std::string>()) return *text;
  return expected_string(value);
}

// An empty list gives an empty vector. Strings are moved out as the loop goes, so by the time an
// item fails the earlier ones are already emptied; the error therefore shows the failing item and
// not the list.
std::expected<std::vector<std::string>, QueryError> get_string_list(DataType value) {
  List* list = value.get_if<List>();
  if (list == nullptr) return expected_list(value);
  std::vector<std::string> out;
  out.reserve(list->size());
  for (DataType& item : *list) {
    std::string* text = item.get_if<std::string>();
    if (text == nullptr) return expected_string(item);
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::vector<models::Event>, QueryError> get_event_list(DataType value) {
  List* list = value.get_if<List>();
  if (list == nullptr) return expected_list(value);
  std::vector<models::Event> out;
  out.reserve(list->size());
  for (DataType& item : *list) {
    models::Event* event = item.get_if<models::Event>();
    if (event == nullptr) {
      return invalid("Expected function parameter of type List of Events, list contains " +
                     to_string(item));
    }
    out.push_back(std::move(*event));
  }
  return out;
}

// An item that cannot become JSON ends the conversion, and its error is passed on unchanged.
std::expected<std::vector<models::Json>, QueryError> get_json_values(DataType value) {
  List* list = value.get_if<List>();
  if (list == nullptr) return expected_list(value);
  std::vector<models::Json> out;
  out.reserve(list->size());
  for (DataType& item : *list) {
    auto json = datatype_to_json_param(std::move(item));
    if (!json) return std::unexpected(std::move(json.error()));
    out.push_back(std::move(*json));
  }
  return out;
}

// Checks run from the type to the optional fields, and the first failure decides the message. A
// rule of type none returns before the other fields are looked at, so their contents don't matter.
// Type names must match exactly: Regex is an unknown type.
std::expected<transform::ClassifyRule, QueryError> rule_from_dict(const DataType& value) {
  const Dict* dict = value.get_if<Dict>();
  if (dict == nullptr) return invalid("Expected rule dict, got " + to_string(value));

  const DataType* type = dict_entry(*dict, "type");
  if (type == nullptr) return invalid("rule does not have a type");
  const std::string* type_text = type->get_if<std::string>();
  if (type_text == nullptr) return invalid("rule type is not a string");
  if (*type_text == "none") return transform::ClassifyRule::none();
  if (*type_text != "regex") return invalid("Unknown rule type '" + *type_text + "'");

  const DataType* regex = dict_entry(*dict, "regex");
  if (regex == nullptr) return invalid("regex rule is missing the 'regex' field");
  const std::string* pattern = regex->get_if<std::string>();
  if (pattern == nullptr) return invalid("the regex field of the regex rule is not a string");

  // A missing flag means case matters. A present one must be a real boolean; the number 1 is
  // refused.
  bool ignore_case = false;
  if (const DataType* flag = dict_entry(*dict, "ignore_case")) {
    const bool* b = flag->get_if<bool>();
    if (b == nullptr) return invalid("the ignore_case field of the regex rule is not a bool");
    ignore_case = *b;
  }

  // An absent field stays nullopt, while an empty list becomes an engaged, empty vector, so
  // classify_rule_new can tell the two apart.
  std::optional<std::vector<std::string>> select_keys;
  if (const DataType* keys = dict_entry(*dict, "select_keys")) {
    const List* list = keys->get_if<List>();
    if (list == nullptr) return invalid("the select_keys field of the regex rule is not a list");
    select_keys.emplace();
    select_keys->reserve(list->size());
    for (const DataType& key : *list) {
      const std::string* text = key.get_if<std::string>();
      if (text == nullptr) {
        return invalid("the select_keys field of the regex rule must contain only strings");
      }
      select_keys->push_back(*text);
    }
  }

  // The pattern is compiled here, so a bad one is reported as a regex error, distinct from the
  // parameter errors above.
  auto rule = transform::classify_rule_new(*pattern, ignore_case, std::move(select_keys));
  if (!rule) {
    return std::unexpected(QueryError::regex_compile_error(
        "Failed to compile regex string '" + *pattern + "': '" + rule.error().text()));
  }
  return std::move(*rule);
}

std::expected<std::vector<transform::TagRule>, QueryError> get_tag_rules(DataType value) {
  List* list = value.get_if<List>();
  if (list == nullptr) return expected_list(value);
  std::vector<transform::TagRule> out;
  out.reserve(list->size());
  for (DataType& item : *list) {
    List* tuple = item.get_if<List>();
    if (tuple == nullptr) {
      return invalid("Expected function parameter of type list of (tag, rule) tuples, got " +
                     to_string(item));
    }
    const auto too_short = [&] {
      return invalid(
          "Expected function parameter of type list of (tag, rule) tuples, list contains " +
          bracketed(*tuple));
    };
    // The order of checks picks the message: a tuple holding only a number is reported for its
    // tag, one holding only a string for being too short. Elements after the second are ignored.
    if (tuple->empty()) return too_short();
    auto tag = get_string((*tuple)[0]);
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tuple->size() < 2) return too_short();
    auto rule = rule_from_dict((*tuple)[1]);
    if (!rule) return std::unexpected(std::move(rule.error()));
    out.push_back({std::move(*tag), std::move(*rule)});
  }
  return out;
}

// Works like get_tag_rules, except that the first element is a list of strings and an optional
// weight is read from the same dict as the rule.
std::expected<std::vector<transform::CategoryRule>, QueryError> get_category_rules(DataType value) {
  List* list = value.get_if<List>();
  if (list == nullptr) return expected_list(value);
  std::vector<transform::CategoryRule> out;
  out.reserve(list->size());
  for (DataType& item : *list) {
    List* tuple = item.get_if<List>();
    if (tuple == nullptr) {
      return invalid("Expected function parameter of type list of (category, rule) tuples, got " +
                     to_string(item));
    }
    const auto too_short = [&] {
      return invalid(
          "Expected function parameter of type list of (category, rule) tuples, list contains " +
          bracketed(*tuple));
    };
    if (tuple->empty()) return too_short();
    auto category = get_string_list((*tuple)[0]);  // a copy: the tuple may still be shown
    if (!category) return std::unexpected(std::move(category.error()));
    if (tuple->size() < 2) return too_short();
    // The weight is checked before the rule, so a dict with both a bad weight and a bad pattern
    // reports the weight. A value that is no dict passes here with no weight and is refused by
    // rule_from_dict.
    auto weight = rule_weight((*tuple)[1]);
    if (!weight) return std::unexpected(std::move(weight.error()));
    auto rule = rule_from_dict((*tuple)[1]);
    if (!rule) return std::unexpected(std::move(rule.error()));
    out.push_back({std::move(*category), std::move(*rule), *weight});
  }
  return out;
}

std::expected<std::optional<std::int64_t>, QueryError> rule_weight(const DataType& value) {
  const Dict* dict = value.get_if<Dict>();
  if (dict == nullptr) return std::nullopt;
  // The weight key is read only when priority is absent; an invalid priority is an error even if a
  // valid weight stands beside it.
  const DataType* entry = dict_entry(*dict, "priority");
  if (entry == nullptr) entry = dict_entry(*dict, "weight");
  if (entry == nullptr) return std::nullopt;
  const double* number = entry->get_if<double>();
  if (number == nullptr) return invalid("priority/weight must be an integer");
  // NaN must be caught before the range tests: it compares false with both limits and would reach
  // the cast, which is undefined for it.
  if (!std::isfinite(*number)) return invalid("priority/weight must be a finite integer");
  // Truncate toward zero, saturating at the 64-bit limits; only a number that survives the
  // round trip unchanged is an integer weight.
  std::int64_t weight;
  // The limits are 2^63 and -2^63. The upper one is already too large for the type, hence >=,
  // while the lower one fits exactly, hence <.
  if (*number >= 9223372036854775808.0) {
    weight = std::numeric_limits<std::int64_t>::max();
  } else if (*number < -9223372036854775808.0) {
    weight = std::numeric_limits<std::int64_t>::min();
  } else {
    weight = static_cast<std::int64_t>(*number);
  }
  // 2.5 truncates to 2, which differs from 2.5 and is refused; -3.0 comes back unchanged and is
  // accepted.
  if (static_cast<double>(weight) != *number) return invalid("priority/weight must be an integer");
  return weight;
}

}  // namespace zv::query
