/*
 * Runs flood with a 5 s pulse time on small lists and compares the resulting intervals, ids and
 * data as text. The pair cases fix what happens to one gap or overlap; later tests chain several,
 * so that an event already merged or widened meets its next neighbour. The warning tests put a
 * LogCapture in place before calling flood and then read what it caught. The last test covers the
 * duration text used in those warnings.
 */
#include "transform/flood.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace testing;

const Json kA = {{"app", "a"}};
const Json kB = {{"app", "b"}};

TEST(FloodTest, NeighbourPairs) {
  struct Case {
    const char* name;
    models::Event first;
    models::Event second;
    std::vector<std::string> expected;
  };
  // Half a gap is rounded down to whole nanoseconds and both sides move by it. A gap of 2 s puts
  // the first end and the second start at 10:00:03; a gap of 3 ns moves each side by 1 ns and
  // leaves 1 ns open; a gap of 1 ns moves nothing. The pulse time is an exclusive bound, so a gap
  // of exactly 5 s stays.
  const Case cases[] = {
      {"equal data merge over a gap",
       event_at(at("10:00:00"), secs(2), kA, 1),
       event_at(at("10:00:04"), secs(1), kA, 2),
       {R"([10:00:00, 10:00:05) 1 {"app":"a"})"}},
      {"different data share the gap",
       event_at(at("10:00:00"), secs(2), kA, 1),
       event_at(at("10:00:04"), secs(1), kB, 2),
       {R"([10:00:00, 10:00:03) 1 {"app":"a"})", R"([10:00:03, 10:00:05) 2 {"app":"b"})"}},
      {"gap of exactly the pulse time stays open",
       event_at(at("10:00:00"), secs(1), kA, 1),
       event_at(at("10:00:06"), secs(1), kA, 2),
       {R"([10:00:00, 10:00:01) 1 {"app":"a"})", R"([10:00:06, 10:00:07) 2 {"app":"a"})"}},
      {"gap just below the pulse time merges",
       event_at(at("10:00:00"), secs(1), kA, 1),
       event_at(at("10:00:05", 999'999'999), secs(1), kA, 2),
       {R"([10:00:00, 10:00:06.999999999) 1 {"app":"a"})"}},
      {"one nanosecond between different data",
       event_at(at("10:00:00"), secs(1), kA, 1),
       event_at(at("10:00:01", 1), secs(1), kB, 2),
       {R"([10:00:00, 10:00:01) 1 {"app":"a"})",
        R"([10:00:01.000000001, 10:00:02.000000001) 2 {"app":"b"})"}},
      {"odd gap leaves one nanosecond",
       event_at(at("10:00:00"), secs(1), kA, 1),
       event_at(at("10:00:01", 3), secs(1), kB, 2),
       {R"([10:00:00, 10:00:01.000000001) 1 {"app":"a"})",
        R"([10:00:01.000000002, 10:00:02.000000003) 2 {"app":"b"})"}},
      {"zero gap between different data",
       event_at(at("10:00:00"), secs(1), kA, 1),
       event_at(at("10:00:01"), secs(1), kB, 2),
       {R"([10:00:00, 10:00:01) 1 {"app":"a"})", R"([10:00:01, 10:00:02) 2 {"app":"b"})"}},
      {"integer and float data differ",
       event_at(at("10:00:00"), secs(1), Json{{"n", 1}}, 1),
       event_at(at("10:00:02"), secs(1), Json{{"n", 1.0}}, 2),
       {R"([10:00:00, 10:00:01.500) 1 {"n":1})", R"([10:00:01.500, 10:00:03) 2 {"n":1.0})"}},
      {"overlap of equal data merges to the later end",
       event_at(at("10:00:00"), secs(10), kA, 1),
       event_at(at("10:00:02"), secs(3), kA, 2),
       {R"([10:00:00, 10:00:10) 1 {"app":"a"})"}},
      {"overlap of different data stays",
       event_at(at("10:00:00"), secs(2), kA, 1),
       event_at(at("10:00:01"), secs(2), kB, 2),
       {R"([10:00:00, 10:00:02) 1 {"app":"a"})", R"([10:00:01, 10:00:03) 2 {"app":"b"})"}},
  };
  for (const Case& c : cases) {
    auto result = flood({c.first, c.second}, secs(5));
    EXPECT_THAT(describe(result), ElementsAreArray(c.expected)) << c.name;
  }
}

TEST(FloodTest, EmptyAndSingleAreUnchanged) {
  EXPECT_TRUE(flood({}, secs(5)).empty());
  auto one = flood({event_at(at("10:00"), secs(3), kA, 7)}, secs(5));
  EXPECT_THAT(describe(one), ElementsAre(R"([10:00:00, 10:00:03) 7 {"app":"a"})"));
}

TEST(FloodTest, SortsStablyAndChainsMerges) {
  // Descending input. The two events at 10:00:06 keep their input order and then meet with an
  // overlap, which stays.
  auto result = flood(
      {
          event_at(at("10:00:06"), secs(1), kB, 4),
          event_at(at("10:00:06"), secs(2), kA, 3),
          event_at(at("10:00:03"), secs(1), kA, 2),
          event_at(at("10:00:00"), secs(1), kA, 1),
      },
      secs(5));
  // Events 1 and 2 merge into 10:00:00 to 10:00:04, and the 2 s gap to event 4 is split at
  // 10:00:05. Event 4 still ends at 10:00:07, 1 s after event 3 starts.
  EXPECT_THAT(describe(result), ElementsAre(R"([10:00:00, 10:00:05) 1 {"app":"a"})",
                                            R"([10:00:05, 10:00:07) 4 {"app":"b"})",
                                            R"([10:00:06, 10:00:08) 3 {"app":"a"})"));
}

TEST(FloodTest, EventInsideAnotherThenCloseNeighbour) {
  LogCapture log;
  auto result = flood(
      {
          event_at(at("10:00:00"), secs(10), kA, 1),
          event_at(at("10:00:02"), secs(3), kA, 2),
          event_at(at("10:00:12"), secs(4), kA, 3),
      },
      secs(5));
  // The merged event keeps the later end, 10:00:10, which leaves 2 s to the third event. Measured
  // from the inner event's end at 10:00:05 the gap would be 7 s and would stay open.
  EXPECT_THAT(describe(result), ElementsAre(R"([10:00:00, 10:00:16) 1 {"app":"a"})"));
  // The gap is 10:00:02 minus 10:00:10, so -8 s. The text ends in Ss because the message puts its
  // own s after the ISO text.
  EXPECT_THAT(log.lines(), ElementsAre("warning [zv_transform::flood] Gap was of negative "
                                       "duration (-PT8Ss), but could be safely merged. This "
                                       "error will only show once per batch."));
}

TEST(FloodTest, OverlapWarningsOncePerCall) {
  struct Case {
    const char* name;
    models::Duration overlap;
    bool same_data;
    std::vector<std::string> lines;
  };
  // For different data the limit is strict: a gap of exactly -0.1 s is silent and -0.2 s warns.
  // Equal data have no such limit.
  const Case cases[] = {
      {"merged overlap",
       millis(500),
       true,
       {"warning [zv_transform::flood] Gap was of negative duration (-PT0.5Ss), but could be "
        "safely merged. This error will only show once per batch."}},
      {"small unmergeable overlap", millis(50), false, {}},
      {"exactly a tenth of a second", millis(100), false, {}},
      {"large unmergeable overlap",
       millis(200),
       false,
       {"warning [zv_transform::flood] Gap was of negative duration and could NOT be safely "
        "merged (-PT0.2Ss). This warning will only show once per batch."}},
  };
  for (const Case& c : cases) {
    std::vector<models::Event> events;
    // Three overlapping pairs, far apart, so the condition occurs three times in one call.
    for (int i = 0; i < 3; ++i) {
      // Pairs start 100 s apart, far beyond the pulse time, so they do not affect one another.
      // With an overlap of 200 ms the second event starts 0.8 s after the first.
      models::DateTime start = models::datetime_add(at("10:00"), secs(100 * i));
      events.push_back(event_at(start, secs(1), kA));
      events.push_back(
          event_at(models::datetime_sub(models::datetime_add(start, secs(1)), c.overlap), secs(1),
                   c.same_data ? kA : kB));
    }
    LogCapture log;
    flood(events, secs(5));
    EXPECT_THAT(log.lines(), ElementsAreArray(c.lines)) << c.name;
    // A second call warns again.
    LogCapture again;
    // flood takes its list by value, so the overlaps are still in events, and its warned flags are
    // local to one call.
    flood(events, secs(5));
    EXPECT_EQ(again.lines().size(), c.lines.size()) << c.name;
  }
}

TEST(FloodTest, FlagIsSetWhileWarningsAreOff) {
  // Warnings are dropped at this level, but the merge must still happen.
  platform::set_log_level(spdlog::level::err);
  LogCapture log;
  auto result = flood(
      {event_at(at("10:00:00"), secs(2), kA), event_at(at("10:00:01"), secs(2), kA)}, secs(5));
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(log.text(), "");
  // The checks above are EXPECTs, so the level is put back even when one of them fails.
  platform::set_log_level(spdlog::level::info);
}

TEST(FloodTest, Iso8601DurationText) {
  struct Case {
    models::Duration d;
    const char* text;
  };
  // A negative span holds its seconds rounded down plus positive nanos: -1050 ms is -2 s and
  // 950'000'000 ns. The text turns this into 1 s and 050000000 ns, then drops the trailing zeros
  // to give 1.05.
  const Case cases[] = {
      {millis(-250), "-PT0.25S"},     {secs(-3), "-PT3S"},
      {millis(-1050), "-PT1.05S"},    {secs(0), "P0D"},
      {nanos(1), "PT0.000000001S"},   {millis(1500), "PT1.5S"},
      {nanos(-1), "-PT0.000000001S"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso8601_duration_text(c.d), c.text);
}

}  // namespace
}  // namespace zv::transform
