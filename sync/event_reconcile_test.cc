/*
 * Checks the matching rules that a bucket transfer builds on, with events made in memory and no
 * store. The first tests fix when two events count as the same by end and data text, and how such
 * matches are used up one for one. The table test then gives the source and destination events of
 * one start instant to the pairing and compares the inserts, deletions and tallies it returns. Its
 * cases share no state, so their order does not matter.
 */
#include "sync/event_reconcile.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

using models::Event;
using models::Json;

// Leave `id` out where it does not matter. A destination event needs one before the pairing can
// name it for deletion.
Event ev(int64_t start_s, int64_t dur_s, Json data, std::optional<int64_t> id = std::nullopt) {
  Event e;
  e.id = id;
  e.timestamp = models::datetime_from_unix_nanos(start_s * models::kNanosPerSecond);
  e.duration = models::duration_from_secs(dur_s);
  e.data = std::move(data);
  return e;
}

TEST(BoundaryKey, IsTheEndAndTheDataTextNotTheStart) {
  // 10 + 5 and 12 + 3 both end at 15 s, so the keys agree although the starts differ; 10 + 6 below
  // ends at 16 s.
  EXPECT_EQ(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(12, 3, {{"a", 1}})));
  EXPECT_NE(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(10, 6, {{"a", 1}})));
  // An integer and a float of the same value differ.
  EXPECT_NE(boundary_key(ev(10, 5, {{"a", 1}})), boundary_key(ev(10, 5, {{"a", 1.0}})));
  // The text has its keys sorted, so the order in which the data was built does not affect a
  // match.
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
  // Both candidates end at 15 s with equal data. The first uses up the count of 1, so the one
  // starting at 12 s stays.
  EXPECT_EQ(kept[1].timestamp, ev(12, 3, {}).timestamp);
  EXPECT_EQ(kept[2].data, Json({{"y", 0}}));
  EXPECT_EQ(counts.begin()->second, 1u) << "the caller's counts stay unchanged";
  // The same start and data with a longer duration is no duplicate.
  EXPECT_EQ(drop_boundary_duplicates({ev(10, 9, {{"a", 1}})}, counts).size(), 1u);
}

// One start instant of either side: the writes leave the destination with each source event once,
// in its latest version.
TEST(PairStartGroup, LeavesEachSourceEventOnceInItsLatestVersion) {
  struct Case {
    const char* name;
    std::vector<Event> source;
    std::vector<Event> dest;
    std::vector<Json> inserted;
    std::vector<int64_t> deleted;
    // Source events with no version in the destination. A replacement adds 0 here and sets
    // `changed` instead.
    uint64_t added;
    bool changed;
  };
  const Json a = {{"v", "A"}};
  // Equal data with 30 s against 10 s is growth, and an equal duration with B against C is an
  // edit; both replace the old version. Where duration and data both differ, as with 1 s of A and
  // 7 s of Z, the two are separate events.
  const std::vector<Case> cases = {
      {"equal", {ev(1, 1, a)}, {ev(1, 1, a, 1)}, {}, {}, 0, false},
      {"edited: A,B against A,C",
       {ev(1, 1, a, 7), ev(1, 1, {{"v", "B"}}, 8)},
       {ev(1, 1, a, 1), ev(1, 1, {{"v", "C"}}, 2)},
       {{{"v", "B"}}},
       {2},
       0,
       true},
      {"a second copy: A against A,A",
       {ev(1, 1, a)},
       {ev(1, 1, a, 1), ev(1, 1, a, 2)},
       {},
       {2},
       0,
       true},
      {"grown", {ev(1, 30, a)}, {ev(1, 10, a, 4)}, {a}, {4}, 0, true},
      {"1 against 1.0",
       {ev(1, 1, {{"v", 1}})},
       {ev(1, 1, {{"v", 1.0}}, 3)},
       {{{"v", 1}}},
       {3},
       0,
       true},
      {"an edited destination event without id",
       {ev(1, 1, a)},
       {ev(1, 1, {{"v", "Z"}})},
       {a},
       {},
       0,
       true},
      {"new beside an equal one (a clock set back)",
       {ev(1, 1, a), ev(1, 5, {{"v", "F"}})},
       {ev(1, 1, a, 1)},
       {{{"v", "F"}}},
       {},
       1,
       false},
      {"new into nothing", {ev(1, 1, a)}, {}, {a}, {}, 1, false},
      {"a destination event of another duration and data stays",
       {ev(1, 1, a)},
       {ev(1, 1, a, 1), ev(1, 7, {{"v", "Z"}}, 2)},
       {},
       {},
       0,
       false},
  };
  for (const auto& c : cases) {
    StartGroupWrites writes = pair_start_group(c.source, c.dest);
    std::vector<Json> inserted;
    for (const auto& e : writes.insert) {
      // Source ids such as 7 and 8 in the edited case must not travel with the inserts.
      EXPECT_FALSE(e.id.has_value()) << c.name;
      inserted.push_back(e.data);
    }
    EXPECT_EQ(inserted, c.inserted) << c.name;
    EXPECT_EQ(writes.delete_ids, c.deleted) << c.name;
    EXPECT_EQ(writes.added, c.added) << c.name;
    EXPECT_EQ(writes.changed, c.changed) << c.name;
  }
}

TEST(EventIds, StripAndCollect) {
  auto stripped = strip_event_ids({ev(1, 1, {}, 4), ev(2, 1, {})});
  EXPECT_FALSE(stripped[0].id.has_value());
  EXPECT_EQ(collect_event_ids({ev(1, 1, {}, 4), ev(2, 1, {}), ev(3, 1, {}, 9)}),
            (std::vector<int64_t>{4, 9}));
}

}  // namespace
}  // namespace zv::sync
