// The system-wide JSON helpers: reading outside text, comparing values, writing text.
//
// Values are Json (models/json_value.h); objects keep their keys in ascending byte order. A JSON
// number keeps one of three classes: non-negative integer, negative integer or floating
// point (the reader puts a number written without fraction or exponent into the integer classes
// when it fits, every other number into floating point). json_equals compares by class, so 1 and
// 1.0 differ (Json's == is json_equals).
//
// parse_json reads outside text: nesting deeper than kJsonMaxDepth levels is refused, a repeated
// key keeps its last value, and errors carry the line and column where reading stopped.
//
// write_json writes compact text (no blanks), keys in ascending byte order, floats in their
// shortest form that reads back exactly and always with a point or an exponent (5.0, 1.5, 1e16,
// 1e-5); a non-finite float, which JSON cannot hold, is written as null.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/json_value.h"

namespace zv::models {

inline constexpr std::size_t kJsonMaxDepth = 128;
// The memory one read of outside text may build its values in, estimated per value as it is read:
// past it the read is refused (JsonError::too_large) long before the process runs out of memory.
inline constexpr std::size_t kJsonMemoryBudget = std::size_t{1} << 30;

// A failed JSON read: the description and, when known, the 1-based line and column of the error.
struct JsonError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;
  bool has_position = false;
  // The values would take more memory than kJsonMemoryBudget.
  bool too_large = false;

  // The description followed by " at line L column C" when the position is known.
  std::string text() const;
};

// The class of a JSON number; kNotNumber for every other kind.
enum class JsonNumberClass { kNotNumber, kNonNegativeInteger, kNegativeInteger, kFloat };
JsonNumberClass json_number_class(const Json& value);

// Deep equality with numbers compared by class and value; objects by key set and values.
bool json_equals(const Json& a, const Json& b);

// Reads one JSON value from the whole text (trailing blanks allowed, nothing else).
std::expected<Json, JsonError> parse_json(std::string_view text);

// The syntax error of `text`, if it is no JSON text; builds no value.
std::optional<JsonError> json_syntax_error(std::string_view text);

// True when `text` is valid JSON written exactly as write_json writes the value it holds (no
// blanks, keys unique and ascending, write_json_string's escapes, numbers in their written form):
// such a text can be copied where write_json's output goes. Builds no value.
bool json_is_canonical(std::string_view text);

// Appends the compact text of `value`.
void write_json(std::string& out, const Json& value);
std::string json_to_string(const Json& value);

// Building blocks of write_json, for writers that lay out their own keys.
void write_json_string(std::string& out, std::string_view text);
// The text as a quoted JSON string, as write_json_string writes it.
std::string json_string_text(std::string_view text);
void write_json_float(std::string& out, double value);

// The float text of write_json_float, on its own (5.0, 1e16, NaN has none: "null").
std::string json_float_text(double value);

}  // namespace zv::models
