// UTC date-times with nanosecond resolution and their text forms.
//
// A DateTime is a day number (days since 1970-01-01 in the proleptic Gregorian calendar), whole
// seconds since midnight (0 to 86399) and a nanosecond count 0 to 999,999,999, or 1,000,000,000 to
// 1,999,999,999 for a leap second (the value then stands for second 60 of its minute). Values order
// by day, then seconds, then the raw nanosecond count; equal only when all three are equal. All
// date-times are UTC; offsets exist only in texts and are removed when a text is read.
//
// Two readers: the strict one (the RFC 3339 date-time form, used for time intervals) and the
// relaxed one (the form JSON timestamps accept). Two writers that differ only in the offset:
// "+00:00" (datetime_to_rfc3339) and "Z" (datetime_to_json_text). Years kMinYear to kMaxYear.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/duration.h"

namespace zv::models {

inline constexpr int64_t kMinYear = -999'999;
inline constexpr int64_t kMaxYear = 999'999;

struct DateTime {
  int64_t days = 0;    // days since 1970-01-01
  uint32_t secs = 0;   // seconds since midnight, 0 to 86399
  uint32_t nanos = 0;  // 0 to 1,999,999,999; 1e9 and above is a leap second

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// The broken-down calendar form of a DateTime (second 60 for a leap second).
struct CivilTime {
  int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;  // 0 to 60
  uint32_t nanos = 0;   // 0 to 999,999,999 (the leap part removed)
};

// Why a date-time text did not read.
struct DateTimeParseFailure {
  enum Kind {
    kOutOfRange,  // "input is out of range"
    kImpossible,  // "no possible date and time matching input"
    kNotEnough,   // "input is not enough for unique date and time"
    kInvalid,     // "input contains invalid characters"
    kTooShort,    // "premature end of input"
    kTooLong,     // "trailing input"
  };
  Kind kind;

  // Implicit: a failure is made from its kind, as in std::unexpected(Failure::kInvalid).
  constexpr DateTimeParseFailure(Kind failure) : kind(failure) {}

  // The text quoted beside each kind.
  std::string_view text() const;

  friend bool operator==(DateTimeParseFailure, DateTimeParseFailure) = default;
};

// Builds a date-time from calendar fields; none when they form no real date and time (second 60
// is accepted as a leap second) or the year is outside kMinYear to kMaxYear.
std::optional<DateTime> datetime_from_civil(int64_t year, unsigned month, unsigned day,
                                            unsigned hour = 0, unsigned minute = 0,
                                            unsigned second = 0, uint32_t nanos = 0);
CivilTime datetime_to_civil(const DateTime& t);

// Unix time forms. A leap second counts as the first second of the next minute.
DateTime datetime_from_unix_nanos(int64_t nanos);
std::optional<DateTime> datetime_from_unix_seconds(int64_t secs, uint32_t nanos = 0);
// Nanoseconds since the epoch, or none outside the signed 64-bit range.
std::optional<int64_t> datetime_unix_nanos(const DateTime& t);
// Nanoseconds since the epoch divided by `divisor`, rounding towards minus infinity
// (for instance 1,000,000 for milliseconds); none outside the signed 64-bit range.
std::optional<int64_t> datetime_unix_floor(const DateTime& t, int64_t divisor);

// The current time of the system clock.
DateTime datetime_now();

// t + d exactly; none when the result leaves the year range.
std::optional<DateTime> datetime_checked_add(const DateTime& t, const Duration& d);
// t + d, clamped to the year range.
DateTime datetime_add(const DateTime& t, const Duration& d);
DateTime datetime_sub(const DateTime& t, const Duration& d);
// a - b exactly, saturated at the range of a duration.
Duration datetime_diff(const DateTime& a, const DateTime& b);

std::expected<DateTime, DateTimeParseFailure> datetime_parse_strict(std::string_view text);
std::expected<DateTime, DateTimeParseFailure> datetime_parse_relaxed(std::string_view text);

// YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff] then "+00:00" or "Z".
std::string datetime_to_rfc3339(const DateTime& t);
std::string datetime_to_json_text(const DateTime& t);
// Appends datetime_to_json_text as a quoted JSON string (it holds nothing to escape).
void append_datetime_json_string(std::string& out, const DateTime& t);

}  // namespace zv::models
