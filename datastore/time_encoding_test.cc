/*
 * Pins the stored forms of times with fixed examples. Counts and written texts are converted in
 * both directions, so writer and reader must agree, and values without an encoding must give none.
 * Texts in forms the writer does not produce go through the reader alone. Expected instants are
 * built with civil(), so the results also rest on datetime_from_civil.
 */
#include "datastore/time_encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace zv::datastore {
namespace {

// Dereferences without a check, so the fields must form a valid date and time.
models::DateTime civil(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                       uint32_t ns = 0) {
  return *models::datetime_from_civil(y, mo, d, h, mi, s, ns);
}

TEST(TimeEncodingTest, NanosecondsRoundTripAndRefuseWhatDoesNotFit) {
  struct Case {
    models::DateTime t;
    std::optional<int64_t> nanos;
  };
  // The last four rows sit at the limits of int64_t: the smallest and largest counts, then one
  // nanosecond above the largest and one below the smallest.
  const Case cases[] = {
      {civil(1970, 1, 1, 0, 0, 0), 0},
      {civil(1969, 12, 31, 23, 59, 59, 500'000'000), -500'000'000},
      {civil(2024, 3, 5, 14, 7, 9, 250'000'000), 1709647629250000000},
      {civil(1677, 9, 21, 0, 12, 43, 145'224'192), std::numeric_limits<int64_t>::min()},
      {civil(2262, 4, 11, 23, 47, 16, 854'775'807), std::numeric_limits<int64_t>::max()},
      {civil(2262, 4, 11, 23, 47, 16, 854'775'808), std::nullopt},
      {civil(1677, 9, 21, 0, 12, 43, 145'224'191), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(datetime_to_nanos(c.t), c.nanos) << models::datetime_to_json_text(c.t);
    if (c.nanos) {
      EXPECT_EQ(datetime_from_nanos(*c.nanos), c.t);
    }
  }
}

TEST(TimeEncodingTest, SpansBetweenCountsAreExact) {
  EXPECT_EQ(duration_between_nanos(0, 1'500'000'000), (models::Duration{1, 500'000'000}));
  EXPECT_EQ(duration_between_nanos(0, -1'500'000'000), (models::Duration{-2, 500'000'000}));
  // This span is 2^64 - 1 = 18446744073709551615 ns, about twice what int64_t holds; its last nine
  // digits are the nanoseconds.
  auto widest = duration_between_nanos(std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max());
  EXPECT_EQ(widest.secs, 18446744073);
  EXPECT_EQ(widest.nanos, 709551615);
}

TEST(TimeEncodingTest, CreatedTextHasAFractionOnlyWhenNeeded) {
  struct Case {
    models::DateTime t;
    std::string text;
  };
  // The fraction takes the shortest of its widths that loses nothing: 250000 ns is 250
  // microseconds and needs six digits, 1 ns needs nine.
  const Case cases[] = {
      {civil(2024, 3, 5, 14, 7, 9), "2024-03-05 14:07:09+00:00"},
      {civil(2024, 3, 5, 14, 7, 9, 250'000'000), "2024-03-05 14:07:09.250+00:00"},
      {civil(2024, 3, 5, 14, 7, 9, 250'000), "2024-03-05 14:07:09.000250+00:00"},
      {civil(2024, 3, 5, 14, 7, 9, 1), "2024-03-05 14:07:09.000000001+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(created_to_text(c.t), c.text);
    EXPECT_EQ(created_from_text(c.text), c.t);
  }
}

TEST(TimeEncodingTest, CreatedTextReadsOffsetsTheLetterTAndNoOffset) {
  struct Case {
    std::string text;
    std::optional<models::DateTime> t;
  };
  // A positive offset moves the time back (14:07 at +02:00 is 12:07 UTC), a negative one forward.
  // Among the refused texts, one lacks seconds, one names 30 February, one has a blank where the
  // offset's sign must be, and one has an X where a blank is expected.
  const Case cases[] = {
      {"2024-03-05T14:07:09+00:00", civil(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05T14:07:09Z", civil(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05 14:07:09.5+02:00", civil(2024, 3, 5, 12, 7, 9, 500'000'000)},
      {"2024-03-05 14:07:09-0130", civil(2024, 3, 5, 15, 37, 9)},
      {"2024-03-05 14:07:09+05", civil(2024, 3, 5, 9, 7, 9)},
      {"2024-03-05 14:07:09", civil(2024, 3, 5, 14, 7, 9)},
      {"2024-03-05T14:07:09.123456", civil(2024, 3, 5, 14, 7, 9, 123'456'000)},
      {"2024-03-05 14:07", std::nullopt},
      {"2024-02-30 14:07:09", std::nullopt},
      {"2024-03-05 14:07:09 +00:00", std::nullopt},
      {"2024-03-05X14:07:09", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so refusals and parsed times are compared the same way.
    EXPECT_EQ(created_from_text(c.text), c.t) << c.text;
  }
}

}  // namespace
}  // namespace zv::datastore
