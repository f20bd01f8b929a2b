// Exact span arithmetic shared by the transforms. Sums saturate at the range of a duration
// instead of wrapping; event lists of the store never come near it.
#pragma once

#include <limits>
#include <optional>

#include "models/duration.h"

namespace zv::transform {

inline models::Duration duration_max() {
  return models::Duration{std::numeric_limits<int64_t>::max(), 999'999'999};
}
inline models::Duration duration_min() {
  return models::Duration{std::numeric_limits<int64_t>::min(), 0};
}

// a + b, clamped to the range of a duration.
inline models::Duration duration_add_saturating(const models::Duration& a,
                                                const models::Duration& b) {
  if (std::optional<models::Duration> sum = models::duration_checked_add(a, b)) return *sum;
  return b.secs < 0 ? duration_min() : duration_max();
}

// Half of `d`, truncated toward zero to whole nanoseconds.
inline models::Duration duration_half(const models::Duration& d) {
  return models::duration_from_nanos(models::duration_nanos_saturating(d) / 2);
}

inline bool duration_is_zero(const models::Duration& d) { return d.secs == 0 && d.nanos == 0; }
inline bool duration_is_negative(const models::Duration& d) { return d.secs < 0; }

}  // namespace zv::transform
