/*
 * Pins the text form of intervals, the strictness of the parser and the edge cases of overlap and
 * union. The expected instants mostly come from at(), which keeps them on one UTC day, so a case
 * reads as a pair of hours.
 */
#include "models/timeinterval.h"

#include <gtest/gtest.h>

namespace zv::models {
namespace {

// Dereferences the result unchecked, so the arguments must form a real time of day.
DateTime at(unsigned h, unsigned mi = 0, unsigned s = 0, uint32_t ns = 0) {
  return *datetime_from_civil(2000, 1, 1, h, mi, s, ns);
}

TEST(TimeIntervalTest, ParseAndWriteBack) {
  auto day = time_interval_parse("2000-01-01T00:00:00Z/2000-01-02T00:00:00Z");
  ASSERT_TRUE(day);
  EXPECT_EQ(time_interval_duration(*day), duration_from_secs(86'400));
  EXPECT_EQ(time_interval_to_string(*day), "2000-01-01T00:00:00+00:00/2000-01-02T00:00:00+00:00");

  // The offset is applied on reading: 01:00 at +01:00 is 00:00 UTC, so the interval equals
  // 00:00-01:00.
  auto shifted = time_interval_parse("2000-01-01T01:00:00+01:00/2000-01-01T02:00:00+01:00");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->start, at(0));
  EXPECT_EQ(shifted->end, at(1));

  // 4'000 ns is written with six decimals and 123'456'789 ns with nine, so the fraction is as wide
  // as the value needs and the text reads back to the same interval.
  TimeInterval fine{at(1, 2, 3, 4'000), at(5, 0, 0, 123'456'789)};
  EXPECT_EQ(time_interval_to_string(fine),
            "2000-01-01T01:02:03.000004+00:00/2000-01-01T05:00:00.123456789+00:00");
  EXPECT_EQ(time_interval_parse(time_interval_to_string(fine)), fine);
}

TEST(TimeIntervalTest, BadTextsAreOneParseError) {
  const char* bad[] = {
      "",
      "2000-01-01T00:00:00Z",
      "2000-01-01T00:00:00Z/2000-01-02T00:00:00Z/2000-01-03T00:00:00Z",
      " 2000-01-01T00:00:00Z/2000-01-02T00:00:00Z",
      "2000-01-01T00:00:00Z/ 2000-01-02T00:00:00Z",
      "2000-01-01T00:00:00Z /2000-01-02T00:00:00Z",
      "2000-01-01T00:00:00 Z/2000-01-02T00:00:00Z",     // blank before the offset
      "2000-01-01T00:00:00UTC/2000-01-02T00:00:00Z",    // the word UTC
      "2000-1-01T00:00:00Z/2000-01-02T00:00:00Z",       // one-digit month
      "2000-01-01T00:00:00+0100/2000-01-02T00:00:00Z",  // offset without a colon
      "/",
  };
  // The text is streamed into the failure message, since the loop would otherwise not show which
  // entry was accepted.
  for (const char* text : bad) {
    EXPECT_EQ(time_interval_parse(text), std::unexpected(ParseError{})) << text;
  }
  EXPECT_EQ(kParseErrorText, "ParseError");
  // Strict parsing still takes a blank or a lowercase t between date and time, and a lowercase z.
  EXPECT_TRUE(time_interval_parse("2000-01-01 00:00:00z/2000-01-01t01:00:00Z"));
}

TEST(TimeIntervalTest, BackwardsIntervalReadsAndIntersectsNothing) {
  auto back = time_interval_parse("2000-01-02T00:00:00Z/2000-01-01T00:00:00Z");
  ASSERT_TRUE(back);
  EXPECT_EQ(time_interval_duration(*back), duration_from_secs(-86'400));
  TimeInterval all{at(0), *datetime_from_civil(2001, 1, 1)};
  // The later start is 2 January and the earlier end is 1 January, so no positive span remains,
  // although `all` covers both instants.
  EXPECT_FALSE(time_interval_intersects(*back, all));
  EXPECT_FALSE(time_interval_intersects(all, *back));
}

TEST(TimeIntervalTest, IntersectsAndUnion) {
  struct Case {
    TimeInterval a, b;
    bool intersects;
    std::optional<TimeInterval> joined;
  };
  // The second case leaves a gap of one nanosecond, which is enough to prevent a union. The fifth
  // has an empty interval inside a longer one: it intersects nothing, yet the union is the longer
  // one.
  const Case cases[] = {
      {{at(10), at(11)}, {at(11), at(12)}, false, TimeInterval{at(10), at(12)}},
      {{at(10), at(11)}, {at(11, 0, 0, 1), at(12)}, false, std::nullopt},
      {{at(10), at(12)}, {at(11), at(13)}, true, TimeInterval{at(10), at(13)}},
      {{at(10), at(13)}, {at(11), at(12)}, true, TimeInterval{at(10), at(13)}},
      {{at(11), at(11)}, {at(10), at(12)}, false, TimeInterval{at(10), at(12)}},
      {{at(13), at(14)}, {at(10), at(11)}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_interval_intersects(c.a, c.b), c.intersects);
    // The swapped calls check that the order of the arguments does not matter.
    EXPECT_EQ(time_interval_intersects(c.b, c.a), c.intersects);
    EXPECT_EQ(time_interval_union(c.a, c.b), c.joined);
    EXPECT_EQ(time_interval_union(c.b, c.a), c.joined);
  }
}

}  // namespace
}  // namespace zv::models
