/*
 * Cuts a list of events down to the parts covered by a list of filter events and checks the
 * pieces. Hand-written cases fix the edge rules, a shuffle test shows that input order has no
 * effect, and a random test compares the result with reference_pieces, which cuts one event at a
 * time. Results are compared as the strings from describe, in order, so the sequence of the pieces
 * matters too.
 */
#include "transform/filter_period.h"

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

TEST(FilterPeriodTest, Pieces) {
  struct Case {
    const char* name;
    std::vector<models::Event> events;
    std::vector<models::Event> filter;
    std::vector<std::string> expected;
  };
  // The cases share one data object, so pieces of different events are told apart by id.
  const Json d = {{"app", "x"}};
  // Pieces come out event by event, not by time: in the long filter case event 1 gives 10:00 to
  // 10:20 and 10:25 to 10:26 before event 2 gives 10:02 to 10:20. A zero-length filter cuts an
  // empty piece inside an event but nothing at its start.
  const Case cases[] = {
      {"partial overlap",
       {span("10:00", "10:10", d, 1)},
       {span("10:05", "10:20")},
       {R"([10:05:00, 10:10:00) 1 {"app":"x"})"}},
      {"two filters inside",
       {span("10:00", "10:10", d, 1)},
       {span("10:04", "10:06"), span("10:01", "10:02")},
       {R"([10:01:00, 10:02:00) 1 {"app":"x"})", R"([10:04:00, 10:06:00) 1 {"app":"x"})"}},
      {"touching gives nothing", {span("10:00", "10:10", d, 1)}, {span("10:10", "10:20")}, {}},
      {"zero-duration event", {event_at(at("10:05"), secs(0), d, 1)}, {span("10:00", "10:10")}, {}},
      {"zero-duration filter inside",
       {span("10:00", "10:10", d, 1)},
       {event_at(at("10:05"), secs(0))},
       {R"([10:05:00, 10:05:00) 1 {"app":"x"})"}},
      {"zero-duration filter at the start",
       {span("10:00", "10:10", d, 1)},
       {event_at(at("10:00"), secs(0))},
       {}},
      {"overlapping filters never count twice",
       {span("10:00", "10:20", d, 1)},
       {span("10:00", "10:10"), span("10:05", "10:15")},
       {R"([10:00:00, 10:10:00) 1 {"app":"x"})", R"([10:10:00, 10:15:00) 1 {"app":"x"})"}},
      {"overlapping events each meet every filter they overlap",
       {span("10:00", "11:40", d, 1), span("10:10", "10:20", d, 2)},
       {span("10:00", "10:05"), span("10:15", "10:30")},
       {R"([10:00:00, 10:05:00) 1 {"app":"x"})", R"([10:15:00, 10:30:00) 1 {"app":"x"})",
        R"([10:15:00, 10:20:00) 2 {"app":"x"})"}},
      {"long filter serves several events",
       {span("10:00", "10:10", d, 1), span("10:20", "10:30", d, 2)},
       {span("10:05", "10:25")},
       {R"([10:05:00, 10:10:00) 1 {"app":"x"})", R"([10:20:00, 10:25:00) 2 {"app":"x"})"}},
      {"negative duration gives nothing",
       {event_at(at("10:05"), secs(-60), d, 1)},
       {span("10:00", "10:10")},
       {}},
      {"negative filter event cuts nothing",
       {span("10:00", "10:10", d, 1)},
       {event_at(at("10:08"), secs(-300)), span("10:09", "10:20")},
       {R"([10:09:00, 10:10:00) 1 {"app":"x"})"}},
      {"long filter keeps short ones in play",
       {span("10:00", "10:30", d, 1), span("10:02", "10:30", d, 2)},
       {span("10:00", "10:20"), span("10:00", "10:01"), span("10:25", "10:26")},
       {R"([10:00:00, 10:20:00) 1 {"app":"x"})", R"([10:25:00, 10:26:00) 1 {"app":"x"})",
        R"([10:02:00, 10:20:00) 2 {"app":"x"})", R"([10:25:00, 10:26:00) 2 {"app":"x"})"}},
      {"empty events", {}, {span("10:00", "10:10")}, {}},
      {"empty filter", {span("10:00", "10:10", d, 1)}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(describe(filter_period_intersect(c.events, c.filter)), ElementsAreArray(c.expected))
        << c.name;
  }
}

TEST(FilterPeriodTest, ShuffledInputGivesTheSameResult) {
  std::vector<models::Event> events, filter;
  for (int i = 0; i < 15; ++i) {
    // Starts within a list are distinct, 60 s apart here and 97 s apart in the filter, so there is
    // just one sorted order to restore after a shuffle. The first pair overlaps from 10:00:20 to
    // 10:00:45.
    events.push_back(event_at(models::datetime_add(at("10:00"), secs(60 * i)), secs(45), {}, i));
    filter.push_back(event_at(models::datetime_add(at("10:00:20"), secs(97 * i)), secs(30)));
  }
  auto expected = describe(filter_period_intersect(events, filter));
  // Two empty results would compare equal below without a single cut being tested.
  EXPECT_FALSE(expected.empty());
  std::mt19937 random(3);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(events.begin(), events.end(), random);
    std::shuffle(filter.begin(), filter.end(), random);
    EXPECT_EQ(describe(filter_period_intersect(events, filter)), expected);
  }
}

// Each event, on its own, against every filter event in time order: what is left of the event
// after each piece meets the next filter event.
std::vector<std::string> reference_pieces(std::vector<models::Event> events,
                                          std::vector<models::Event> filter) {
  auto earlier = [](const models::Event& a, const models::Event& b) {
    return a.timestamp < b.timestamp;
  };
  // Events with equal starts stay in input order, and the result under test must follow the same
  // order.
  std::stable_sort(events.begin(), events.end(), earlier);
  std::stable_sort(filter.begin(), filter.end(), earlier);
  std::vector<models::Event> pieces;
  for (const models::Event& e : events) {
    if (e.duration <= models::Duration{}) continue;
    models::DateTime start = e.timestamp;
    const models::DateTime end = models::event_end_time(e);
    for (const models::Event& f : filter) {
      // Zero-length filters stay in, since they can cut an empty piece.
      if (f.duration < models::Duration{}) continue;
      const models::DateTime f_end = models::event_end_time(f);
      // Filters are sorted by start, so once one starts at or after the end, no later one can
      // overlap.
      if (start >= end || f.timestamp >= end) break;
      // Ends are not sorted: after a short filter that is already over, one reaching further may
      // follow, hence no break here.
      if (f_end <= start) continue;
      models::DateTime piece_start = std::max(start, f.timestamp);
      models::DateTime piece_end = std::min(end, f_end);
      pieces.push_back(
          event_at(piece_start, models::datetime_diff(piece_end, piece_start), e.data, e.id));
      // Time already covered is not cut again: with filters 10:00 to 10:10 and 10:05 to 10:15 the
      // second piece starts at 10:10.
      start = piece_end;
    }
  }
  return describe(pieces);
}

TEST(FilterPeriodTest, OverlappingListsMatchEventByEventCutting) {
  std::mt19937 random(11);
  // Whole seconds from a narrow range make overlaps and equal starts likely, and lengths from -30
  // bring in zero and negative durations.
  std::uniform_int_distribution<int> offset(0, 600), length(-30, 400);
  for (int round = 0; round < 40; ++round) {
    std::vector<models::Event> events, filter;
    for (int i = 0; i < 25; ++i) {
      events.push_back(event_at(models::datetime_add(at("10:00"), secs(offset(random))),
                                secs(length(random)), Json{{"n", i}}, i));
      filter.push_back(
          event_at(models::datetime_add(at("10:00"), secs(offset(random))), secs(length(random))));
    }
    EXPECT_EQ(describe(filter_period_intersect(events, filter)), reference_pieces(events, filter))
        << "round " << round;
  }
}

}  // namespace
}  // namespace zv::transform
