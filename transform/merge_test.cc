/*
 * Checks how merge_events_by_keys groups events by the values of chosen data keys and adds up
 * their durations. Events come from the fixture's builders, and results are compared either as
 * text from describe or by duration. Groups are matched in any order, so these tests do not fix
 * the order of the result.
 */
#include "transform/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using models::Json;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using namespace testing;

// The group for "a" lasts 3 + 4 = 7 seconds. It takes its timestamp and title from the member
// first in the input, at 10:00, although another member starts at 09:00. The event without "app"
// joins no group.
TEST(MergeTest, GroupsByAppWithFirstMember) {
  auto result = merge_events_by_keys(
      {
          event_at(at("10:00"), secs(3), Json{{"app", "a"}, {"title", "one"}}, 1),
          event_at(at("10:05"), secs(2), Json{{"app", "b"}, {"title", "two"}}, 2),
          event_at(at("09:00"), secs(4), Json{{"app", "a"}, {"title", "three"}}, 3),
          event_at(at("09:30"), secs(9), Json{{"title", "no app"}}, 4),
      },
      {"app"});
  EXPECT_THAT(describe(result),
              UnorderedElementsAre(R"([10:00:00, 10:00:07) - {"app":"a","title":"one"})",
                                   R"([10:05:00, 10:05:02) - {"app":"b","title":"two"})"));
}

TEST(MergeTest, GroupKeys) {
  struct Case {
    const char* name;
    std::vector<Json> data;
    std::vector<std::string> keys;
    std::vector<int64_t> durations;  // one per group, in seconds, any order
  };
  // In the separator case, quoting the values without escapes and joining them with commas would
  // give "x","y","z" for both events, so a group key built that way would wrongly merge them.
  const Case cases[] = {
      {"empty key list", {Json{{"a", 1}}}, {}, {}},
      {"no events", {}, {"a"}, {}},
      {"null is a value", {Json{{"a", nullptr}}, Json{{"a", nullptr}}, Json{{"b", 1}}}, {"a"}, {2}},
      {"string 1 and number 1 differ", {Json{{"a", "1"}}, Json{{"a", 1}}}, {"a"}, {1, 1}},
      {"integer and float differ", {Json{{"a", 1}}, Json{{"a", 1.0}}}, {"a"}, {1, 1}},
      {"different pairs stay apart",
       {Json{{"a", 1}, {"b", 2.5}}, Json{{"a", 1.2}, {"b", 5}}},
       {"a", "b"},
       {1, 1}},
      {"equal pairs merge",
       {Json{{"a", 1}, {"b", 2.5}}, Json{{"a", 1}, {"b", 2.5}}},
       {"a", "b"},
       {2}},
      {"strings holding separators",
       {Json{{"a", "x\",\"y"}, {"b", "z"}}, Json{{"a", "x"}, {"b", "y\",\"z"}}},
       {"a", "b"},
       {1, 1}},
      {"event lacking one of two keys",
       {Json{{"a", 1}, {"b", 2}}, Json{{"a", 1}}},
       {"a", "b"},
       {1}},
      {"objects by sorted text",
       {models::parse_json(R"({"o":{"x":1,"y":2}})").value(), models::parse_json(R"({"o":{"y":2,"x":1}})").value()},
       {"o"},
       {2}},
      {"keys are case-sensitive", {Json{{"App", "a"}}}, {"app"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<models::Event> events;
    // Each event lasts one second, so a group's duration in seconds equals its number of members.
    // The id 9 is set so that the check below can see it dropped.
    for (const Json& data : c.data) events.push_back(event_at(at("10:00"), secs(1), data, 9));
    auto result = merge_events_by_keys(events, c.keys);
    std::vector<int64_t> durations;
    for (const auto& e : result) {
      durations.push_back(e.duration.secs);
      EXPECT_FALSE(e.id.has_value()) << c.name;
    }
    EXPECT_THAT(durations, UnorderedElementsAreArray(c.durations)) << c.name;
  }
}

TEST(MergeTest, SumsExactly) {
  // 1 ns plus 1500 ms is one whole second and 500,000,001 ns, so both the carry into seconds and
  // the last nanosecond must survive.
  auto result = merge_events_by_keys({event_at(at("10:00"), nanos(1), Json{{"k", true}}),
                                      event_at(at("10:01"), millis(1500), Json{{"k", true}})},
                                     {"k"});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].duration, (models::Duration{1, 500'000'001}));
}

}  // namespace
}  // namespace zv::transform
