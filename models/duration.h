// Signed spans of time at nanosecond resolution.
//
// A Duration is whole seconds plus a nanosecond part that is always 0 to 999,999,999, also for
// negative spans (minus one and a half seconds is -2 s + 500,000,000 ns). The conversions to and
// from floating-point seconds are the ones the JSON forms and the event store use: to seconds goes
// through an exact signed 64-bit nanosecond count; from seconds truncates toward zero, turns NaN
// into zero and saturates at the 64-bit nanosecond limits.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace zv::models {

struct Duration {
  int64_t secs = 0;
  int32_t nanos = 0;  // 0 to 999,999,999

  // Normalised values order correctly member by member.
  friend auto operator<=>(const Duration&, const Duration&) = default;
};

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Exact durations from whole units.
Duration duration_from_nanos(int64_t nanos);
Duration duration_from_secs(int64_t secs);
Duration duration_from_millis(int64_t millis);

// seconds * 1e9 + nanos, or none when that does not fit in a signed 64-bit count.
std::optional<int64_t> duration_nanos(const Duration& d);
// As above, saturating at the 64-bit limits.
int64_t duration_nanos_saturating(const Duration& d);

// The duration as 64-bit floating-point seconds: the exact nanosecond count (saturated when it
// does not fit) converted to double, divided by 1e9.
double duration_to_seconds(const Duration& d);
// Floating-point seconds to a duration: NaN gives zero; beyond the signed 64-bit nanosecond range
// the nearest limit; otherwise truncated toward zero to a whole nanosecond.
Duration duration_from_seconds(double seconds);

// Sums and differences. The checked forms fail (none) beyond plus or minus 2^63 - 1
// milliseconds, the range of a duration.
std::optional<Duration> duration_checked_add(const Duration& a, const Duration& b);
std::optional<Duration> duration_checked_sub(const Duration& a, const Duration& b);
Duration duration_negate(const Duration& d);

// A short text for diagnostics: the seconds in the JSON float form followed by "s" (1.5s).
std::string duration_debug_text(const Duration& d);

}  // namespace zv::models
