// How the store writes times into its database. Instants in `events` are signed 64-bit
// nanoseconds since 1970-01-01T00:00:00Z; a time or span that does not fit has no encoding and
// is refused, never wrapped. `created` of `buckets` is text such as "2024-03-05
// 14:07:09.250+00:00".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/datetime.h"
#include "models/duration.h"

namespace zv::datastore {

// Nanoseconds since the epoch, or none outside the signed 64-bit range.
std::optional<int64_t> datetime_to_nanos(const models::DateTime& t);
// Every 64-bit count is an instant: seconds rounded towards minus infinity, non-negative rest.
models::DateTime datetime_from_nanos(int64_t nanos);
// The span from `start` to `end` (end minus start, exact, also beyond the 64-bit range).
models::Duration duration_between_nanos(int64_t start, int64_t end);

// The `created` text: date, a blank, time, a fraction of 3, 6 or 9 digits when the nanoseconds
// are not 0, then "+00:00".
std::string created_to_text(const models::DateTime& t);
// Reads `created` texts: date and time separated by a blank, or by "T" when that is the eleventh
// character; an optional fraction; an offset (+HH:MM, +HHMM, +HH or Z) converted to UTC, or no
// offset at all, taken as UTC.
std::optional<models::DateTime> created_from_text(std::string_view text);

}  // namespace zv::datastore
