/*
 * Checks period_union on small hand-made lists and on a larger pair whose order is shuffled.
 * Results are compared as text holding the span, the id or "-", and the data, so a wrong id or
 * leftover data fails as surely as a wrong span.
 */
#include "transform/period_union.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAreArray;
using namespace testing;

TEST(PeriodUnionTest, Joins) {
  struct Case {
    const char* name;
    std::vector<models::Event> a;
    std::vector<models::Event> b;
    std::vector<std::string> expected;
  };
  const Json d = {{"app", "x"}};
  // The inputs carry non-empty data, so the {} in each expected text shows that it was cleared. In
  // the nanosecond case the duration is computed as a difference, which makes the second span end
  // exactly at 10:06.
  const Case cases[] = {
      {"touching",
       {span("10:00", "10:05", d, 1)},
       {span("10:05", "10:10", d, 2)},
       {"[10:00:00, 10:10:00) 1 {}"}},
      {"inside",
       {span("10:00", "10:10", d, 1)},
       {span("10:02", "10:03", d, 2)},
       {"[10:00:00, 10:10:00) 1 {}"}},
      {"one nanosecond apart",
       {span("10:00", "10:05", d, 1)},
       {event_at(at("10:05", 1), models::datetime_diff(at("10:06"), at("10:05", 1)), d, 2)},
       {"[10:00:00, 10:05:00) 1 {}", "[10:05:00.000000001, 10:06:00) 2 {}"}},
      {"zero duration at the end is absorbed",
       {span("10:00", "10:05", d, 1)},
       {event_at(at("10:05"), secs(0), d, 2)},
       {"[10:00:00, 10:05:00) 1 {}"}},
      {"two zero durations at one instant",
       {event_at(at("10:05"), secs(0), d, 1)},
       {event_at(at("10:05"), secs(0), d, 2)},
       {"[10:05:00, 10:05:00) 1 {}"}},
      {"both empty", {}, {}, {}},
      {"one empty, other sorted and joined",
       {},
       {span("10:20", "10:30", d, 3), span("10:00", "10:10", d, 1), span("10:05", "10:15", d, 2)},
       {"[10:00:00, 10:15:00) 1 {}", "[10:20:00, 10:30:00) 3 {}"}},
      {"equal starts favour the first list",
       {span("10:00", "10:01", d, 1)},
       {span("10:00", "10:02", d, 2)},
       {"[10:00:00, 10:02:00) 1 {}"}},
      {"id of the first of a run may be absent",
       {span("10:00", "10:01", d)},
       {span("10:00:30", "10:02", d, 2)},
       {"[10:00:00, 10:02:00) - {}"}},
  };
  for (const Case& c : cases) {
    // The match is ordered, so it also checks that spans come out by start time.
    EXPECT_THAT(describe(period_union(c.a, c.b)), ElementsAreArray(c.expected)) << c.name;
  }
}

TEST(PeriodUnionTest, ShuffledInputGivesTheSameResult) {
  std::vector<models::Event> a, b;
  for (int i = 0; i < 20; ++i) {
    // Starts are 7 seconds apart and distinct, so shuffling cannot change which event leads a run.
    // Event 0 covers seconds 0 to 10 and joins event 1, at 7 to 10, from the other list; event 2
    // starts at 14 and opens a new span.
    models::DateTime start = models::datetime_add(at("10:00"), secs(7 * i));
    (i % 2 ? a : b).push_back(event_at(start, secs(i % 3 == 0 ? 10 : 3), {}, i));
  }
  auto expected = describe(period_union(a, b));
  // The fixed seed makes the generator give the same numbers on each run.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(a.begin(), a.end(), random);
    std::shuffle(b.begin(), b.end(), random);
    EXPECT_EQ(describe(period_union(a, b)), expected);
  }
}

}  // namespace
}  // namespace zv::transform
