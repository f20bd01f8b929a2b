/*
 * Checks when a heartbeat merges into the last event, what the merged event holds and which debug
 * line a refusal writes. Times are built on one fixed day with at, and event supplies equal data
 * by default, so a case states just what it varies. The rounding of the pulse time is tested
 * directly, apart from the merge. Since a refusal returns an empty optional whatever its cause,
 * the last test tells the causes apart by their log text.
 */
#include "transform/heartbeat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "models/testing/builders.h"
#include "platform/log.h"
#include "testing/log_capture.h"

namespace zv::transform {
namespace {

using models::Duration;
using models::Event;
using models::Json;

// The arguments must form a valid time of day, since the optional is dereferenced directly.
models::DateTime at(unsigned h, unsigned m, unsigned s, uint32_t ns = 0) {
  return *models::datetime_from_civil(2024, 1, 1, h, m, s, ns);
}

Event event(models::DateTime t, Duration d, Json data = {{"app", "x"}}) {
  return models::testing::event_at(t, d, std::move(data));
}

Duration secs(int64_t s) { return models::duration_from_secs(s); }

TEST(HeartbeatTest, MergesOrRefusesInTheirOrder) {
  const Event last = event(at(10, 0, 0), secs(5));
  struct Case {
    std::string name;
    Event last;
    Event heartbeat;
    double pulsetime;
    std::optional<Duration> merged;  // none: refused
  };
  // The last event usually ends at 10:00:05, so a pulse of 2 s puts the window end at 10:00:07,
  // which still merges. The two cases with negative durations fail for different reasons: the last
  // event ends at 9:59:50, and a 60 s pulse reaches past 10:00:00, leaving the negative span to
  // refuse, while a 2 s pulse ends the window at 9:59:52.
  const Case cases[] = {
      {"same instant, zero durations", event(at(10, 0, 0), secs(0)), event(at(10, 0, 0), secs(0)),
       0.0, secs(0)},
      {"window end itself merges", last, event(at(10, 0, 7), secs(0)), 2.0, secs(7)},
      {"one nanosecond past the window", last, event(at(10, 0, 7, 1), secs(0)), 2.0, std::nullopt},
      {"heartbeat reaching further stretches", last, event(at(10, 0, 3), secs(10)), 2.0, secs(13)},
      {"heartbeat inside keeps the span", last, event(at(10, 0, 2), secs(1)), 2.0, secs(5)},
      {"one nanosecond earlier is refused", last,
       event(*models::datetime_from_civil(2024, 1, 1, 9, 59, 59, 999'999'999), secs(0)), 60.0,
       std::nullopt},
      {"integer against float data", event(at(10, 0, 0), secs(5), {{"n", 1}}),
       event(at(10, 0, 1), secs(0), {{"n", 1.0}}), 60.0, std::nullopt},
      {"nested difference", event(at(10, 0, 0), secs(5), {{"o", {{"a", 1}}}}),
       event(at(10, 0, 1), secs(0), {{"o", {{"a", 2}}}}), 60.0, std::nullopt},
      {"zero and minus zero floats are equal", event(at(10, 0, 0), secs(5), {{"f", 0.0}}),
       event(at(10, 0, 1), secs(0), {{"f", -0.0}}), 60.0, secs(5)},
      {"NaN pulse is zero", last, event(at(10, 0, 5), secs(0)), std::nan(""), secs(5)},
      {"NaN pulse refuses past the end", last, event(at(10, 0, 5, 1), secs(0)), std::nan(""),
       std::nullopt},
      {"huge pulse", last, event(at(23, 0, 0), secs(0)), 1e300, secs(13 * 3600)},
      {"infinite pulse", last, event(at(23, 0, 0), secs(0)),
       std::numeric_limits<double>::infinity(), secs(13 * 3600)},
      {"negative pulse shrinks the window", last, event(at(10, 0, 4), secs(0)), -2.0, std::nullopt},
      {"negative durations both ends before the start", event(at(10, 0, 0), secs(-10)),
       event(at(10, 0, 0), secs(-5)), 60.0, std::nullopt},
      {"negative durations, window first", event(at(10, 0, 0), secs(-10)),
       event(at(10, 0, 0), secs(-5)), 2.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = heartbeat(c.last, c.heartbeat, c.pulsetime);
    // An ASSERT, because the lines below dereference both optionals; a mismatch ends the whole
    // test, and the trace names the case.
    ASSERT_EQ(merged.has_value(), c.merged.has_value());
    if (!merged) continue;
    EXPECT_EQ(merged->duration, *c.merged);
    EXPECT_EQ(merged->timestamp, c.last.timestamp);
  }
}

TEST(HeartbeatTest, ResultHasNoIdAndTheLastEventsDataAndLeavesInputsAlone) {
  Event last = event(at(10, 0, 0), secs(5), {{"a", {1, 2}}});
  last.id = 42;
  Event beat = event(at(10, 0, 6), secs(1), {{"a", {1, 2}}});
  beat.id = 7;
  const Event last_before = last;
  const Event beat_before = beat;
  // The window ends at 10:00:06, exactly where the beat starts, and the beat ends at 10:00:07,
  // hence the 7 s below.
  auto merged = heartbeat(last, beat, 1.0);
  ASSERT_TRUE(merged);
  EXPECT_FALSE(merged->id);
  EXPECT_EQ(merged->duration, secs(7));
  EXPECT_TRUE(models::json_equals(merged->data, last.data));
  EXPECT_TRUE(models::event_equals(last, last_before));
  EXPECT_EQ(last.id, 42);
  EXPECT_TRUE(models::event_equals(beat, beat_before));
}

TEST(HeartbeatTest, PulseTimeRoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double seconds;
    int64_t nanos;
  };
  // 2.5 ns rounds to 3 and -2.5 ns to -3. Multiplying 1e300 by 1e9 overflows to infinity, which
  // saturates like any product too large. The last case lands on the largest double that still
  // fits int64_t.
  const Case cases[] = {
      {0.0000000025, 3},
      {0.0000000014, 1},
      {-0.0000000025, -3},
      {2.0, 2'000'000'000},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::min()},
      {9223372036.854775, 9223372036854774784},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pulsetime_nanos(c.seconds), c.nanos) << c.seconds;
  }
}

TEST(HeartbeatTest, DataDifferenceIsReportedBeforeStartOrder) {
  // Earlier and different: either refusal gives no event; the data test runs first and does
  // not even look at the times, so a far-off heartbeat with other data is refused the same way.
  Event last = event(at(10, 0, 0), secs(5), {{"a", 1}});
  // Both the data and the start order are wrong here, whereas the next call differs in data alone.
  EXPECT_FALSE(heartbeat(last, event(at(9, 0, 0), secs(0), {{"a", 2}}), 60.0));
  EXPECT_FALSE(heartbeat(last, event(at(10, 0, 1), secs(0), {{"a", 2}}), 60.0));
  // The same times with equal data merge, so the refusal just above comes from the data.
  EXPECT_TRUE(heartbeat(last, event(at(10, 0, 1), secs(0), {{"a", 1}}), 60.0));
}

TEST(HeartbeatTest, EachRefusalWritesItsDebugLine) {
  // Debug level is needed for the refusal lines to be captured; the pattern gives level, logger
  // name and message.
  zv::testing::LogCapture lines("%l %n %v", spdlog::level::debug);
  const Event last = event(at(10, 0, 0), secs(5));
  struct Case {
    Event last;
    Event heartbeat;
    double pulsetime;
    std::string line;
  };
  // In each case the tests before the intended one pass. For the third, the window ends at
  // 10:00:06 and the heartbeat starts at 10:00:07.
  const Case cases[] = {
      {last, event(at(10, 0, 1), secs(0), {{"other", 1}}), 1.0,
       "debug zv_transform::heartbeat Can't merge, data is different"},
      {last, event(at(9, 0, 0), secs(0)), 1.0,
       "debug zv_transform::heartbeat Can't merge, last event timestamp is after heartbeat "
       "timestamp"},
      {last, event(at(10, 0, 7), secs(0)), 1.0,
       "debug zv_transform::heartbeat Can't merge, heartbeat timestamp is after last event "
       "endtime"},
      {event(at(10, 0, 0), secs(-10)), event(at(10, 0, 0), secs(-5)), 60.0,
       "debug zv_transform::heartbeat Merging heartbeats would result in a negative duration, "
       "refusing to merge!"},
  };
  for (const Case& c : cases) {
    lines.clear();
    EXPECT_FALSE(heartbeat(c.last, c.heartbeat, c.pulsetime));
    // Comparing the whole captured text, cleared before the call, also shows that no second line
    // was written.
    EXPECT_EQ(lines.text(), c.line + "\n");
  }
}

}  // namespace
}  // namespace zv::transform
