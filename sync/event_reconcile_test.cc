#include "sync/event_reconcile.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

using models::Event;
using models::Json;

Event ev(int64_t start_s, int64_t dur_s, Json data, std::optional<int64_t> id = std::nullopt) {
  Event e;
  e.id = id;
  e.timestamp = models::datetime_from_unix_nanos(start_s * models::kNanosPerSecond);
  e.duration = models::duration_from_secs(dur_s);
  e.data = std::move(data);
  return e;
}

TEST(BoundaryKey, IsTheEndAndTheDataTextNotTheStart) {
  EXPECT_EQ(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(12, 3, {{"a", 1}})));
  EXPECT_NE(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(10, 6, {{"a", 1}})));
  // An integer and a float of the same value differ.
  EXPECT_NE(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(10, 5, {{"a", 1.0}})));
  EXPECT_EQ(boundary_key(ev(10, 5, {{"b", 2}, {"a", 1}})).data_text, R"({"a":1,"b":2})");
  EXPECT_EQ(boundary_key(ev(10, 5, {})).end_ns, 15 * models::kNanosPerSecond);
}

TEST(DropBoundaryDuplicates, CountsAreAMultisetAndOrderIsKept) {
  BoundaryCounts counts = count_boundary_events({ev(10, 5, {{"a", 1}})});
  // Two identical source events, one matching destination event: one stays.
  auto kept = drop_boundary_duplicates(
      {ev(1, 1, {{"x", 0}}), ev(10, 5, {{"a", 1}}), ev(12, 3, {{"a", 1}}), ev(20, 1, {{"y", 0}})},
      counts);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].data, Json({{"x", 0}}));
  EXPECT_EQ(kept[1].timestamp, ev(12, 3, {}).timestamp);
  EXPECT_EQ(kept[2].data, Json({{"y", 0}}));
  EXPECT_EQ(counts.begin()->second, 1u) << "the caller's counts stay unchanged";
  // The same start and data with a longer duration is no duplicate.
  EXPECT_EQ(drop_boundary_duplicates({ev(10, 9, {{"a", 1}})}, counts).size(), 1u);
}

TEST(GroupForReconcile, KeepsTheHalfOpenWindowByStartAndDuration) {
  auto start = ev(100, 0, {}).timestamp;
  auto end = ev(200, 0, {}).timestamp;
  auto groups = group_for_reconcile({ev(99, 5, {}), ev(100, 5, {{"a", 1}}), ev(100, 5, {{"a", 2}}),
                                     ev(150, 1, {}), ev(200, 1, {})},
                                    start, end);
  ASSERT_EQ(groups.size(), 2u);
  auto& first = groups.at(reconcile_key(ev(100, 5, {})));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].data, Json({{"a", 1}}));
  EXPECT_EQ(groups.count(reconcile_key(ev(150, 1, {}))), 1u);
}

TEST(PairReconcileGroup, LeavesExactlyTheSourceValues) {
  struct Case {
    const char* name;
    std::vector<Event> source;
    std::vector<Event> dest;
    size_t inserted;
    std::vector<int64_t> deleted;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"A,B against A,C",
       {ev(1, 1, {{"v", "A"}}, 7), ev(1, 1, {{"v", "B"}}, 8)},
       {ev(1, 1, {{"v", "A"}}, 1), ev(1, 1, {{"v", "C"}}, 2)},
       1,
       {2},
       true},
      {"A against A,A",
       {ev(1, 1, {{"v", "A"}})},
       {ev(1, 1, {{"v", "A"}}, 1), ev(1, 1, {{"v", "A"}}, 2)},
       0,
       {2},
       true},
      {"equal", {ev(1, 1, {{"v", "A"}})}, {ev(1, 1, {{"v", "A"}}, 1)}, 0, {}, false},
      {"1 against 1.0", {ev(1, 1, {{"v", 1}})}, {ev(1, 1, {{"v", 1.0}}, 3)}, 1, {3}, true},
      {"unpaired destination without id",
       {ev(1, 1, {{"v", "A"}})},
       {ev(1, 1, {{"v", "Z"}})},
       1,
       {},
       true},
  };
  for (const auto& c : cases) {
    auto writes = pair_reconcile_group(c.source, c.dest);
    EXPECT_EQ(writes.insert.size(), c.inserted) << c.name;
    for (const auto& e : writes.insert) EXPECT_FALSE(e.id.has_value()) << c.name;
    EXPECT_EQ(writes.delete_ids, c.deleted) << c.name;
    EXPECT_EQ(writes.changed, c.changed) << c.name;
  }
  auto writes = pair_reconcile_group(cases[0].source, cases[0].dest);
  EXPECT_EQ(writes.insert[0].data, Json({{"v", "B"}}));
}

TEST(EventIds, StripAndCollect) {
  auto stripped = strip_event_ids({ev(1, 1, {}, 4), ev(2, 1, {})});
  EXPECT_FALSE(stripped[0].id.has_value());
  EXPECT_EQ(collect_event_ids({ev(1, 1, {}, 4), ev(2, 1, {}), ev(3, 1, {}, 9)}),
            (std::vector<int64_t>{4, 9}));
}

}  // namespace
}  // namespace zv::sync
