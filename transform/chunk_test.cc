/*
 * Checks chunk_events_by_key with a table of short event lists and with one pair of events at the
 * limit of the duration range. In the table, describe turns the output into text, so interval, id
 * and data are compared together.
 */
#include "transform/chunk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAreArray;
using namespace testing;

TEST(ChunkTest, FoldsRuns) {
  struct Case {
    const char* name;
    std::vector<models::Event> events;
    std::vector<std::string> expected;
  };
  const Json x = {{"k", "x"}};
  // The last argument of span is the id, which shows the event a run was folded into. In the first
  // case ids 1 and 2 fold although just one of them has "o", since the comparison looks at "k"
  // alone; id 4 stays apart because y came between. With a gap, two one-minute events end at
  // 10:02, not at 11:01.
  const Case cases[] = {
      {"x x y x",
       {span("10:00", "10:01", x, 1), span("10:01", "10:02", Json{{"k", "x"}, {"o", 1}}, 2),
        span("10:02", "10:03", Json{{"k", "y"}}, 3), span("10:03", "10:04", x, 4)},
       {R"([10:00:00, 10:02:00) 1 {"k":"x"})", R"([10:02:00, 10:03:00) 3 {"k":"y"})",
        R"([10:03:00, 10:04:00) 4 {"k":"x"})"}},
      {"an event without the key does not end a run",
       {span("10:00", "10:01", x, 1), span("10:01", "10:02", Json{{"o", 1}}, 2),
        span("10:02", "10:03", x, 3)},
       {R"([10:00:00, 10:02:00) 1 {"k":"x"})"}},
      {"gaps are not counted",
       {span("10:00", "10:01", x, 1), span("11:00", "11:01", x, 2)},
       {R"([10:00:00, 10:02:00) 1 {"k":"x"})"}},
      {"integer and float differ",
       {span("10:00", "10:01", Json{{"k", 1}}, 1), span("10:01", "10:02", Json{{"k", 1.0}}, 2)},
       {R"([10:00:00, 10:01:00) 1 {"k":1})", R"([10:01:00, 10:02:00) 2 {"k":1.0})"}},
      {"folded data are the first event's",
       {span("10:00", "10:01", Json{{"k", "x"}, {"first", true}}, 1),
        span("10:01", "10:02", Json{{"k", "x"}, {"first", false}, {"more", 1}}, 2)},
       {R"([10:00:00, 10:02:00) 1 {"first":true,"k":"x"})"}},
      {"no event has the key", {span("10:00", "10:01", Json{{"o", 1}})}, {}},
      {"empty input", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(describe(chunk_events_by_key(c.events, "k")), ElementsAreArray(c.expected))
        << c.name;
  }
}

TEST(ChunkTest, RunBeyondTheDurationRangeStartsANewEvent) {
  // One such span is accepted, but two add up to nearly twice INT64_MAX / 1000 seconds. Both
  // events must come out whole, not as one clamped or wrapped sum.
  models::Duration huge{std::numeric_limits<int64_t>::max() / 1000 - 1, 0};
  auto result = chunk_events_by_key(
      {event_at(at("10:00"), huge, Json{{"k", 1}}), event_at(at("10:00"), huge, Json{{"k", 1}})},
      "k");
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].duration, huge);
  EXPECT_EQ(result[1].duration, huge);
}

}  // namespace
}  // namespace zv::transform
