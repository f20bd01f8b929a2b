/*
 * Converts and combines time spans by way of one signed 128-bit nanosecond total. total_nanos
 * widens a Duration to that total, the arithmetic is done on it, and from_total splits the result
 * back into seconds and a non-negative part. No shared state is involved, and a result out of
 * range is reported as none or clamped, depending on the function.
 */
#include "models/duration.h"

#include <cmath>
#include <limits>

#include "models/json.h"

namespace zv::models {
namespace {

using i128 = __int128;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
// The range of a duration: plus or minus 2^63 - 1 milliseconds, in nanoseconds.
constexpr i128 kMaxDurationNanos = static_cast<i128>(kI64Max) * 1'000'000;

i128 total_nanos(const Duration& d) {
  return static_cast<i128>(d.secs) * kNanosPerSecond + d.nanos;
}

// Integer division truncates toward zero, so a negative remainder borrows one second:
// -1,500,000,000 first gives -1 and -500,000,000, then -2 s and 500,000,000 ns.
Duration from_total(i128 n) {
  i128 secs = n / kNanosPerSecond;
  i128 rem = n % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --secs;
  }
  return Duration{static_cast<int64_t>(secs), static_cast<int32_t>(rem)};
}

std::optional<Duration> checked(i128 n) {
  if (n > kMaxDurationNanos || n < -kMaxDurationNanos) return std::nullopt;
  return from_total(n);
}

}  // namespace

Duration duration_from_nanos(int64_t nanos) { return from_total(nanos); }

Duration duration_from_secs(int64_t secs) { return Duration{secs, 0}; }

Duration duration_from_millis(int64_t millis) {
  return from_total(static_cast<i128>(millis) * 1'000'000);
}

std::optional<int64_t> duration_nanos(const Duration& d) {
  i128 n = total_nanos(d);
  if (n > kI64Max || n < kI64Min) return std::nullopt;
  return static_cast<int64_t>(n);
}

int64_t duration_nanos_saturating(const Duration& d) {
  i128 n = total_nanos(d);
  if (n > kI64Max) return kI64Max;
  if (n < kI64Min) return kI64Min;
  return static_cast<int64_t>(n);
}

double duration_to_seconds(const Duration& d) {
  return static_cast<double>(duration_nanos_saturating(d)) / 1'000'000'000.0;
}

Duration duration_from_seconds(double seconds) {
  double product = seconds * 1'000'000'000.0;
  int64_t nanos;
  // NaN must be caught first, since it fails both comparisons and would reach the cast. The upper
  // bound is the largest double below 2^63; anything above it would not fit in an int64_t, and
  // such a cast is undefined.
  if (std::isnan(product)) {
    nanos = 0;
  } else if (product > 9'223'372'036'854'774'784.0) {
    nanos = kI64Max;
  } else if (product < -9'223'372'036'854'775'808.0) {
    nanos = kI64Min;
  } else {
    nanos = static_cast<int64_t>(product);  // truncates toward zero
  }
  return duration_from_nanos(nanos);
}

std::optional<Duration> duration_checked_add(const Duration& a, const Duration& b) {
  return checked(total_nanos(a) + total_nanos(b));
}

std::optional<Duration> duration_checked_sub(const Duration& a, const Duration& b) {
  return checked(total_nanos(a) - total_nanos(b));
}

Duration duration_negate(const Duration& d) { return from_total(-total_nanos(d)); }

std::string duration_debug_text(const Duration& d) {
  return json_float_text(duration_to_seconds(d)) + "s";
}

}  // namespace zv::models
