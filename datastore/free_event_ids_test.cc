/*
 * Runs the id search against a real events table, with held ids inserted as bare rows. The tests
 * cover the order in which ids are given, ids taken between two calls, a range with nothing held
 * and a range that is full.
 */
#include "datastore/free_event_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datastore/testing/sql_test_support.h"

namespace zv::datastore {
namespace {

using testing::Store;

class FreeEventIdsTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.add_bucket("b"); }

  // The insert selects from buckets and adds one row per bucket, so it relies on the single bucket
  // made in SetUp; a second one would insert the same id twice.
  void hold(const std::vector<int64_t>& ids) {
    for (int64_t id : ids) {
      ASSERT_TRUE(store_.conn
                      .execute("INSERT INTO events(bucketrow, id, starttime, endtime, data) "
                               "SELECT id, " +
                               std::to_string(id) + ", 0, 0, '{}' FROM buckets")
                      .has_value());
    }
  }

  // Every id handed out until none is left, holding each as it comes.
  std::vector<int64_t> drain(FreeEventIds& ids) {
    std::vector<int64_t> out;
    while (true) {
      auto next = ids.next(store_.conn);
      EXPECT_TRUE(next.has_value());
      if (!next || !*next) return out;
      out.push_back(**next);
      hold({**next});
    }
  }

  Store store_;
};

TEST_F(FreeEventIdsTest, AboveTheLargestHeldFirstThenTheGapsFromTheTopDown) {
  hold({2, 3, 6, 8});
  auto ids = FreeEventIds::start(store_.conn, 1, 10);
  ASSERT_TRUE(ids.has_value());
  // 8 is the largest held, so 9 and 10 come first; going down from 7, the held 6, 3 and 2 are
  // passed over.
  EXPECT_EQ(drain(*ids), (std::vector<int64_t>{9, 10, 7, 5, 4, 1}));
  EXPECT_EQ(ids->highest_taken(), 10);
}

TEST_F(FreeEventIdsTest, IdsTakenMeanwhileArePassedOver) {
  hold({10});
  auto ids = FreeEventIds::start(store_.conn, 1, 10);
  ASSERT_TRUE(ids.has_value());
  auto first = ids->next(store_.conn);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 9);
  hold({9});
  // Ids a client gave while the search was under way.
  hold({8, 7, 5});
  // The lower cursor stands at 8 after 9 was given, and 8 and 7 are now held, so the search goes
  // on with 6.
  EXPECT_EQ(drain(*ids), (std::vector<int64_t>{6, 4, 3, 2, 1}));
}

TEST_F(FreeEventIdsTest, NothingHeldGivesTheRangeFromItsStart) {
  hold({50});  // outside the range
  auto ids = FreeEventIds::start(store_.conn, 1, 3);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->highest_taken(), 0);
  EXPECT_EQ(drain(*ids), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(FreeEventIdsTest, AFullRangeHasNoIdLeft) {
  hold({1, 2, 3});
  auto ids = FreeEventIds::start(store_.conn, 1, 3);
  ASSERT_TRUE(ids.has_value());
  // The second call checks that a used-up search keeps answering with none.
  for (int i = 0; i < 2; ++i) {
    auto next = ids->next(store_.conn);
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->has_value());
  }
}

}  // namespace
}  // namespace zv::datastore
