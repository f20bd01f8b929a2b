/*
 * Checks the order produced by sort_by_duration and sort_by_timestamp. Each event gets its own id,
 * numbered by input position in the larger lists, so the sequence of ids after sorting shows both
 * the order and whether ties kept their places.
 */
#include "transform/sort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transform/testing/event_fixture.h"

namespace zv::transform {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// An event without an id appears as -1, which the tests never use as an id.
std::vector<int64_t> ids(const std::vector<models::Event>& events) {
  std::vector<int64_t> out;
  for (const auto& e : events) out.push_back(e.id.value_or(-1));
  return out;
}

TEST(SortTest, ByDurationLongestFirstStable) {
  auto result = sort_by_duration({
      event_at(at("10:00"), secs(5), {}, 1),
      event_at(at("10:00"), secs(10), {}, 2),
      event_at(at("10:00"), secs(0), {}, 3),
      event_at(at("10:00"), secs(5), {}, 4),
      event_at(at("10:00"), millis(-500), {}, 5),
      event_at(at("10:00"), nanos(1), {}, 6),
  });
  // Events 1 and 4 tie at 5 seconds and keep their input order. Then come 1 ns, zero and last the
  // negative duration.
  EXPECT_THAT(ids(result), ElementsAre(2, 1, 4, 6, 3, 5));
}

TEST(SortTest, ByTimestampEarliestFirstStable) {
  // This input is neither oldest first nor newest first, so it reaches the general stable sort.
  // Event 4 lasts longer than event 2 at the same instant but stays behind it, as duration does
  // not break ties.
  auto result = sort_by_timestamp({
      event_at(at("10:00:00", 1), secs(1), {}, 1),
      event_at(at("10:00:00"), secs(1), {}, 2),
      event_at(at("09:00:00"), secs(1), {}, 3),
      event_at(at("10:00:00"), secs(9), {}, 4),
  });
  EXPECT_THAT(ids(result), ElementsAre(3, 2, 4, 1));
}

TEST(SortTest, ByTimestampNewestFirstInputKeepsTiesInTheirOrder) {
  // The store's own order: newest first, ties in any order; the result is a stable sort's.
  auto result = sort_by_timestamp({
      event_at(at("11:00:00"), secs(1), {}, 1),
      event_at(at("10:00:00"), secs(1), {}, 2),
      event_at(at("10:00:00"), secs(9), {}, 3),
      event_at(at("10:00:00"), secs(0), {}, 4),
      event_at(at("09:00:00"), secs(1), {}, 5),
      event_at(at("09:00:00"), secs(2), {}, 6),
      event_at(at("08:00:00"), secs(1), {}, 7),
  });
  // Plain reversal would give 7, 6, 5, 4, 3, 2, 1. Turning back the runs of equal timestamps
  // restores 5, 6 and 2, 3, 4.
  EXPECT_THAT(ids(result), ElementsAre(7, 5, 6, 2, 3, 4, 1));
  // A list of ties already counts as sorted, so it must come back unchanged and not reversed.
  auto all_tied = sort_by_timestamp({event_at(at("10:00"), secs(1), {}, 1),
                                     event_at(at("10:00"), secs(2), {}, 2),
                                     event_at(at("10:00"), secs(3), {}, 3)});
  EXPECT_THAT(ids(all_tied), ElementsAre(1, 2, 3));
}

TEST(SortTest, ShortListsComeBack) {
  EXPECT_TRUE(sort_by_duration({}).empty());
  EXPECT_TRUE(sort_by_timestamp({}).empty());
  EXPECT_THAT(ids(sort_by_timestamp({event_at(at("10:00"), secs(1), {}, 7)})), ElementsAre(7));
}

}  // namespace
}  // namespace zv::transform
