/*
 * Runs the reader over an in-memory store and compares the groups it gives with a table of ranges
 * and page sizes. walk() drives it as a caller must, peek() and then take() until peek() has no
 * start left, and reduces each group to its start and size. The second test reads a bucket that
 * was never added and expects the error from peek().
 */
#include "sync/start_groups.h"

#include <gtest/gtest.h>

#include "sync/testing/sync_test_stores.h"

namespace zv::sync {
namespace {

using testing::event_at;
using testing::MemoryStore;

// The groups' starts (as event_at counts) and sizes, in the order the reader gives them.
std::vector<std::pair<int64_t, size_t>> walk(StartGroups& groups) {
  std::vector<std::pair<int64_t, size_t>> out;
  for (;;) {
    auto next = groups.peek();
    EXPECT_TRUE(next.has_value());
    // An error ends the loop as well: the expectation above has recorded it, and there is no start
    // to go on with.
    if (!next || !*next) break;
    auto group = groups.take();
    for (const auto& e : group) EXPECT_EQ(e.timestamp, **next);
    out.emplace_back(*models::datetime_unix_nanos(**next) / models::kNanosPerSecond - 1'700'000'000,
                     group.size());
  }
  return out;
}

TEST(StartGroups, GivesEachInstantOfTheRangeWholeAndOnceNewestFirst) {
  MemoryStore store;
  store.add_bucket("b");
  // A long event from before the range reaching into it, four events at 10 (more than a page of
  // three), two at 20, one each at 30, 40 and 50.
  store.add("b", {event_at(0, 100, {{"long", 1}})});
  for (int i = 0; i < 4; ++i) store.add("b", {event_at(10, 1 + i, {{"i", i}})});
  store.add("b", {event_at(20, 1, {{"a", 1}}), event_at(20, 2, {{"a", 2}})});
  for (int64_t at : {30, 40, 50}) store.add("b", {event_at(at, 1, models::Json::object())});

  struct Case {
    const char* name;
    int64_t lowest;
    std::optional<int64_t> highest;
    uint64_t page;
    std::vector<std::pair<int64_t, size_t>> groups;
  };
  // The long event starts at 0, so a lowest of 5 leaves it out although it reaches past 5; only
  // the case from 0 has it. The four events at 10 come as one group even with pages of one or
  // three.
  const std::vector<Case> cases = {
      {"pages of three", 5, std::nullopt, 3, {{50, 1}, {40, 1}, {30, 1}, {20, 2}, {10, 4}}},
      {"one page", 5, std::nullopt, 100, {{50, 1}, {40, 1}, {30, 1}, {20, 2}, {10, 4}}},
      {"pages of one", 10, 30, 1, {{30, 1}, {20, 2}, {10, 4}}},
      {"bounds are inclusive", 20, 40, 2, {{40, 1}, {30, 1}, {20, 2}}},
      {"with the event before", 0, 20, 3, {{20, 2}, {10, 4}, {0, 1}}},
      {"highest below lowest", 30, 20, 3, {}},
  };
  for (const auto& c : cases) {
    std::optional<models::DateTime> highest;
    if (c.highest) highest = event_at(*c.highest, 0, {}).timestamp;
    StartGroups groups(store.access, "b", event_at(c.lowest, 0, {}).timestamp, highest, c.page);
    EXPECT_EQ(walk(groups), c.groups) << c.name;
  }
}

TEST(StartGroups, AFailedReadIsTheError) {
  MemoryStore store;
  StartGroups groups(store.access, "missing", event_at(0, 0, {}).timestamp, std::nullopt, 3);
  auto next = groups.peek();
  ASSERT_FALSE(next.has_value());
  EXPECT_NE(next.error().text().find("missing"), std::string::npos) << next.error().text();
}

}  // namespace
}  // namespace zv::sync
