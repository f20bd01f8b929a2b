// TimeInterval: a span from `start` to `end`, both UTC date-times, in either order.
//
// Its text form is the start and the end, each written by datetime_to_rfc3339 ("+00:00"),
// joined by "/". time_interval_parse reads exactly two strict RFC 3339 date-times joined by one
// slash; any bad text is the one ParseError.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/datetime.h"
#include "models/duration.h"

namespace zv::models {

struct TimeInterval {
  DateTime start;
  DateTime end;

  friend bool operator==(const TimeInterval&, const TimeInterval&) = default;
};

inline constexpr std::string_view kParseErrorText = "ParseError";

// The only failure of time_interval_parse; its text is kParseErrorText.
struct ParseError {
  std::string_view text() const { return kParseErrorText; }
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

std::expected<TimeInterval, ParseError> time_interval_parse(std::string_view text);
std::string time_interval_to_string(const TimeInterval& ti);

// True when the two share a span of positive length (touching intervals do not).
bool time_interval_intersects(const TimeInterval& a, const TimeInterval& b);
// The joined span when the two overlap or touch, else none.
std::optional<TimeInterval> time_interval_union(const TimeInterval& a, const TimeInterval& b);
// end - start, negative when end is earlier.
Duration time_interval_duration(const TimeInterval& ti);

}  // namespace zv::models
