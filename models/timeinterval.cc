/*
 * Reads, writes and compares intervals held as two instants. Nothing here puts the two ends in
 * order, so a backwards interval parses and has a negative length, and the comparisons take the
 * ends as they stand.
 */
#include "models/timeinterval.h"

#include <algorithm>

namespace zv::models {

std::expected<TimeInterval, ParseError> time_interval_parse(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected(ParseError{});
  std::string_view first = text.substr(0, slash);
  std::string_view second = text.substr(slash + 1);
  // A second slash would make a third part; it is refused before either date is parsed.
  if (second.find('/') != std::string_view::npos) return std::unexpected(ParseError{});
  auto start = datetime_parse_strict(first);
  if (!start) return std::unexpected(ParseError{});
  auto end = datetime_parse_strict(second);
  if (!end) return std::unexpected(ParseError{});
  return TimeInterval{*start, *end};
}

std::string time_interval_to_string(const TimeInterval& ti) {
  return datetime_to_rfc3339(ti.start) + "/" + datetime_to_rfc3339(ti.end);
}

bool time_interval_intersects(const TimeInterval& a, const TimeInterval& b) {
  const DateTime& later_start = std::max(a.start, b.start);
  // For 10:00-11:00 and 11:00-12:00 both values are 11:00, and the strict comparison below gives
  // false.
  const DateTime& earlier_end = std::min(a.end, b.end);
  return later_start < earlier_end;
}

std::optional<TimeInterval> time_interval_union(const TimeInterval& a, const TimeInterval& b) {
  // Inclusive on both sides, so 10:00-11:00 and 11:00-12:00 join to 10:00-12:00, while a gap of
  // one nanosecond gives none.
  if (a.end >= b.start && b.end >= a.start) {
    return TimeInterval{std::min(a.start, b.start), std::max(a.end, b.end)};
  }
  return std::nullopt;
}

Duration time_interval_duration(const TimeInterval& ti) { return datetime_diff(ti.end, ti.start); }

}  // namespace zv::models
