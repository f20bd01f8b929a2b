/*
 * Checks the union through a table of small timelines, comparing readable text instead of event
 * objects. Each row gives the two input lists and the exact output lines in order. The data tells
 * which list an event came from, and the id column tells whether it is whole: a cut piece prints
 * "-" where an untouched event prints its number.
 */
#include "transform/union_no_overlap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::ElementsAreArray;
using namespace testing;

// The rows cover the orderings of starts and ends, touching and zero-length events, and empty
// lists. Touching events share no time under half-open intervals, so both come out with their ids.
TEST(UnionNoOverlapTest, CutsBAroundA) {
  struct Case {
    const char* name;
    std::vector<models::Event> a;
    std::vector<models::Event> b;
    std::vector<std::string> expected;
  };
  // Different data for the two lists lets a row show that a cut piece still carries the data of
  // its `b` event.
  const Json da = {{"s", "a"}};
  const Json db = {{"s", "b"}};
  // In "b around two a" the 09:00-11:00 event is cut twice: 09:00-10:00 goes out, then the first
  // a, then 10:05-10:10, then the second a, and 10:15-11:00 is left for the final append. The "A
  // empty" row lists 10:00 before 09:00 and expects that order back, which pins down that nothing
  // is sorted.
  const Case cases[] = {
      {"same start, same end",
       {span("10:00", "10:10", da, 1)},
       {span("10:00", "10:10", db, 2)},
       {R"([10:00:00, 10:10:00) 1 {"s":"a"})"}},
      {"same start, a shorter",
       {span("10:00", "10:05", da, 1)},
       {span("10:00", "10:10", db, 2)},
       {R"([10:00:00, 10:05:00) 1 {"s":"a"})", R"([10:05:00, 10:10:00) - {"s":"b"})"}},
      {"same start, a longer",
       {span("10:00", "10:10", da, 1)},
       {span("10:00", "10:05", db, 2)},
       {R"([10:00:00, 10:10:00) 1 {"s":"a"})"}},
      {"same end, b starts first",
       {span("10:05", "10:10", da, 1)},
       {span("10:00", "10:10", db, 2)},
       {R"([10:00:00, 10:05:00) - {"s":"b"})", R"([10:05:00, 10:10:00) 1 {"s":"a"})"}},
      {"same end, b starts later",
       {span("10:00", "10:10", da, 1)},
       {span("10:05", "10:10", db, 2)},
       {R"([10:00:00, 10:10:00) 1 {"s":"a"})"}},
      {"touching, a first",
       {span("10:00", "10:05", da, 1)},
       {span("10:05", "10:10", db, 2)},
       {R"([10:00:00, 10:05:00) 1 {"s":"a"})", R"([10:05:00, 10:10:00) 2 {"s":"b"})"}},
      {"touching, b first",
       {span("10:00", "10:05", da, 1)},
       {span("09:55", "10:00", db, 2)},
       {R"([09:55:00, 10:00:00) 2 {"s":"b"})", R"([10:00:00, 10:05:00) 1 {"s":"a"})"}},
      {"b around a",
       {span("10:00", "10:05", da, 1)},
       {span("09:00", "11:00", db, 2)},
       {R"([09:00:00, 10:00:00) - {"s":"b"})", R"([10:00:00, 10:05:00) 1 {"s":"a"})",
        R"([10:05:00, 11:00:00) - {"s":"b"})"}},
      {"b around two a",
       {span("10:00", "10:05", da, 1), span("10:10", "10:15", da, 3)},
       {span("09:00", "11:00", db, 2)},
       {R"([09:00:00, 10:00:00) - {"s":"b"})", R"([10:00:00, 10:05:00) 1 {"s":"a"})",
        R"([10:05:00, 10:10:00) - {"s":"b"})", R"([10:10:00, 10:15:00) 3 {"s":"a"})",
        R"([10:15:00, 11:00:00) - {"s":"b"})"}},
      {"b1 inside a, b2 sticks out",
       {span("10:00", "10:30", da, 1)},
       {span("10:05", "10:10", db, 2), span("10:20", "10:40", db, 3)},
       {R"([10:00:00, 10:30:00) 1 {"s":"a"})", R"([10:30:00, 10:40:00) - {"s":"b"})"}},
      {"zero-duration a at b's start",
       {event_at(at("10:00"), secs(0), da, 1)},
       {span("10:00", "10:10", db, 2)},
       {R"([10:00:00, 10:00:00) 1 {"s":"a"})", R"([10:00:00, 10:10:00) 2 {"s":"b"})"}},
      {"zero-duration a inside b",
       {event_at(at("10:05"), secs(0), da, 1)},
       {span("10:00", "10:10", db, 2)},
       {R"([10:00:00, 10:10:00) 2 {"s":"b"})", R"([10:05:00, 10:05:00) 1 {"s":"a"})"}},
      {"A empty",
       {},
       {span("10:00", "10:10", db, 2), span("09:00", "09:10", db, 3)},
       {R"([10:00:00, 10:10:00) 2 {"s":"b"})", R"([09:00:00, 09:10:00) 3 {"s":"b"})"}},
      {"B empty", {span("10:00", "10:10", da, 1)}, {}, {R"([10:00:00, 10:10:00) 1 {"s":"a"})"}},
      {"overlapping a events both kept",
       {span("10:00", "10:10", da, 1), span("10:05", "10:15", da, 3)},
       {},
       {R"([10:00:00, 10:10:00) 1 {"s":"a"})", R"([10:05:00, 10:15:00) 3 {"s":"a"})"}},
  };
  for (const Case& c : cases) {
    // The match is on order and count as well as content, so a stray empty piece would fail the
    // row. The name is printed to identify it.
    EXPECT_THAT(describe(union_no_overlap(c.a, c.b)), ElementsAreArray(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace zv::transform
