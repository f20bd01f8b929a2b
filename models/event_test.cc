/*
 * Checks the helpers that work on an Event: end time and interval, equality, and diagnostic text.
 * The tests build their events with make, which fixes the start at 10:00:00 and the length at 1.5
 * seconds, so that only the id, the data and what a test changes afterwards differ.
 */
#include "models/event.h"

#include <gtest/gtest.h>

namespace zv::models {
namespace {

Event make(int64_t id, Json data) {
  Event e;
  e.id = id;
  e.timestamp = *datetime_from_civil(2024, 1, 1, 10);
  e.duration = Duration{1, 500'000'000};
  e.data = std::move(data);
  return e;
}

TEST(EventTest, EndTimeAndInterval) {
  Event e = make(1, Json::object());
  EXPECT_EQ(event_end_time(e), *datetime_from_civil(2024, 1, 1, 10, 0, 1, 500'000'000));
  EXPECT_EQ(event_interval(e), (TimeInterval{e.timestamp, event_end_time(e)}));
  // A negative duration puts the end before the start: two seconds back from 10:00:00 is 09:59:58.
  e.duration = duration_from_seconds(-2);
  EXPECT_EQ(event_end_time(e), *datetime_from_civil(2024, 1, 1, 9, 59, 58));
}

TEST(EventTest, EqualityIgnoresIdAndKeepsNumberClasses) {
  struct Case {
    Json a, b;
    bool equal;
  };
  const Case cases[] = {
      {{{"a", 1}}, {{"a", 1}}, true},
      {{{"a", 1}}, {{"a", 1.0}}, false},
      {{{"a", 1}}, {{"a", 2}}, false},
      {{{"a", 1}}, {{"b", 1}}, false},
      {{{"a", 1}}, {{"a", 1}, {"b", 2}}, false},
      {{{"a", {{"x", {1, "s", nullptr}}}}}, {{"a", {{"x", {1, "s", nullptr}}}}}, true},
  };
  for (const Case& c : cases) {
    // The ids are 1 and 2 throughout, so each case expected to be equal also shows that id is
    // ignored.
    EXPECT_EQ(event_equals(make(1, c.a), make(2, c.b)), c.equal) << c.a.dump() << c.b.dump();
  }
  Event later = make(1, Json::object());
  later.timestamp.nanos = 1;
  EXPECT_FALSE(event_equals(make(1, Json::object()), later));
  Event longer = make(1, Json::object());
  longer.duration.nanos += 1;
  EXPECT_FALSE(event_equals(make(1, Json::object()), longer));
}

TEST(EventTest, DebugText) {
  // The keys are given as b, a and must come out sorted.
  EXPECT_EQ(event_debug_text(make(5, {{"b", 1}, {"a", "x"}})),
            "Event { id: Some(5), timestamp: 2024-01-01T10:00:00Z, duration: 1.5s, "
            "data: {\"a\":\"x\",\"b\":1} }");
  Event none;
  EXPECT_EQ(event_debug_text(none),
            "Event { id: None, timestamp: 1970-01-01T00:00:00Z, duration: 0.0s, data: {} }");
}

}  // namespace
}  // namespace zv::models
