/*
 * Checks the duration functions at the places where rounding, borrowing and range limits matter.
 * The cases are mostly tables of an input and the expected seconds and nanosecond part, run in a
 * loop, so a new edge case is one more row. Values are compared as whole Durations where possible,
 * which also checks that results are normalised.
 */
#include "models/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::models {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DurationTest, FromSecondsTruncatesAndSaturates) {
  struct Case {
    double seconds;
    int64_t secs;
    int32_t nanos;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The negative limit shows the borrow: -2^63 ns is -9,223,372,036.854775808 s, held as
  // -9,223,372,037 s plus 145,224,192 ns. The values of 1e-10 are a tenth of a nanosecond and
  // truncate to zero from either side.
  const Case cases[] = {
      {1.001, 1, 999'999},  // the product is just below 1,001,000,000
      {1.5, 1, 500'000'000},
      {-0.5, -1, 500'000'000},
      {-1.5, -2, 500'000'000},
      {0.0, 0, 0},
      {1e-10, 0, 0},
      {-1e-10, 0, 0},
      {std::nan(""), 0, 0},
      {inf, 9'223'372'036, 854'775'807},
      {1e300, 9'223'372'036, 854'775'807},
      {-inf, -9'223'372'037, 145'224'192},
      {-1e300, -9'223'372'037, 145'224'192},
      {90.0, 90, 0},
  };
  for (const Case& c : cases) {
    Duration d = duration_from_seconds(c.seconds);
    EXPECT_EQ(d.secs, c.secs) << c.seconds;
    EXPECT_EQ(d.nanos, c.nanos) << c.seconds;
  }
}

TEST(DurationTest, ToSecondsIsExactWhereDoublesAre) {
  EXPECT_EQ(duration_to_seconds(Duration{1, 500'000'000}), 1.5);
  EXPECT_EQ(duration_to_seconds(Duration{-2, 500'000'000}), -1.5);
  EXPECT_EQ(duration_to_seconds(Duration{}), 0.0);
  EXPECT_EQ(duration_to_seconds(duration_from_nanos(1)), 1e-9);
  // Beyond the nanosecond range the count saturates instead of overflowing.
  EXPECT_EQ(duration_to_seconds(Duration{kMax, 0}), static_cast<double>(kMax) / 1e9);
}

TEST(DurationTest, NanosecondCounts) {
  struct Case {
    int64_t nanos;
    int64_t secs;
    int32_t part;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {-1, -1, 999'999'999},
      {kMax, 9'223'372'036, 854'775'807},
      {kMin, -9'223'372'037, 145'224'192},
  };
  for (const Case& c : cases) {
    Duration d = duration_from_nanos(c.nanos);
    EXPECT_EQ(d.secs, c.secs);
    EXPECT_EQ(d.nanos, c.part);
    EXPECT_EQ(duration_nanos(d), c.nanos);
  }
  // kMax whole seconds is a valid Duration but about 9.2e27 ns, so the exact count is none and the
  // saturating one stops at the limit.
  EXPECT_EQ(duration_nanos(Duration{kMax, 0}), std::nullopt);
  EXPECT_EQ(duration_nanos_saturating(Duration{kMax, 0}), kMax);
  EXPECT_EQ(duration_nanos_saturating(Duration{kMin, 0}), kMin);
  EXPECT_EQ(duration_from_millis(-1), (Duration{-1, 999'000'000}));
}

TEST(DurationTest, CheckedArithmeticStopsAtTheMillisecondRange) {
  // The parts add up to 1,200,000,000 ns, so one second has to carry.
  EXPECT_EQ(duration_checked_add(Duration{1, 600'000'000}, Duration{0, 600'000'000}),
            (Duration{2, 200'000'000}));
  EXPECT_EQ(duration_checked_sub(Duration{0, 0}, Duration{0, 1}), (Duration{-1, 999'999'999}));
  // This is exactly the upper limit: adding zero still succeeds, one nanosecond more does not.
  Duration largest = duration_from_millis(kMax);
  EXPECT_EQ(duration_checked_add(largest, Duration{}), largest);
  EXPECT_EQ(duration_checked_add(largest, duration_from_nanos(1)), std::nullopt);
  EXPECT_EQ(duration_checked_sub(duration_negate(largest), duration_from_nanos(1)), std::nullopt);
  EXPECT_EQ(duration_negate(Duration{1, 500'000'000}), (Duration{-2, 500'000'000}));
}

TEST(DurationTest, OrderFollowsTheSpan) {
  // The pairs are {-2, 500,000,000} and {-1, 500,000,000}, so the seconds decide the order.
  EXPECT_LT(duration_from_seconds(-1.5), duration_from_seconds(-0.5));
  EXPECT_LT(duration_from_seconds(-0.5), Duration{});
  EXPECT_LT(Duration{}, duration_from_nanos(1));
  EXPECT_EQ(duration_debug_text(Duration{1, 500'000'000}), "1.5s");
}

}  // namespace
}  // namespace zv::models
