// Readers for path and query parameters as the routes declare them. A value that does not read
// as its type makes the route forward with 422.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/datetime.h"
#include "models/event.h"

namespace zv::server::endpoints {

// Decimal digits with an optional leading "+" or "-".
std::optional<std::int64_t> parse_i64(std::string_view text);
// Decimal digits with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);
// A floating-point number: decimal or exponent notation with an optional sign, or the words for
// infinity and not-a-number in any letter case.
std::optional<double> parse_f64(std::string_view text);

// A query field declared once: absent, present once, or repeated.
struct QueryField {
  enum class State { kAbsent, kOnce, kRepeated } state = State::kAbsent;
  std::string value;  // the first value
};
QueryField query_field(const std::vector<std::pair<std::string, std::string>>& query,
                       std::string_view name);

// True when the instant fits the store's signed 64-bit nanoseconds since the Unix epoch.
bool fits_store(const models::DateTime& t);
// True when the event's start, duration and end all fit the store.
bool event_fits_store(const models::Event& e);
// False for a duration cut to the largest span, which a number of seconds too large either way
// (beyond about 292 years) reads as.
bool duration_fits_store(const models::Event& e);
// True when the event has no id or one from 0 to models::kMaxEventId.
bool event_id_fits_store(std::optional<std::int64_t> id);
// The refusal text of an id that does not fit.
std::string event_id_out_of_range(std::int64_t id);

// True when the text holds a character with the Unicode White_Space property.
bool has_unicode_whitespace(std::string_view text);

}  // namespace zv::server::endpoints
