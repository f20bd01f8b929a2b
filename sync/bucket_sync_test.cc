/*
 * Drives sync_datastores between two test stores and checks the reports it returns, the lines it
 * logs and the buckets left in the destination. Pulls go from peer to local, while the push case
 * swaps the two, so local becomes the source. Each test must fill its source before the sync,
 * because the reports reflect what the source lists at that call.
 */
#include "sync/bucket_sync.h"

#include <gtest/gtest.h>

#include "sync/testing/sync_test_stores.h"
#include "sync/testing/test_log.h"

namespace zv::sync {
namespace {

using testing::event_at;
using testing::MemoryStore;

class BucketSync : public ::testing::Test {
 protected:
  std::expected<std::vector<BucketReport>, SyncError> pull(SyncSpec plan = {}) {
    return sync_datastores(peer.access, local.access, /*push=*/false, std::nullopt, plan);
  }
  testing::TestLog log;
  MemoryStore peer;
  MemoryStore local;
};

// The suffix " old" keeps a lookup by the expected id, with the hostname raw or sanitised, from
// finding this copy. It has to be matched through its recorded origin instead, where "my_pc" is
// the sanitised form of "MY PC".
TEST_F(BucketSync, ReusesTheOneCopyNamedUnderTheEarlierRule) {
  peer.add_bucket("w", "MY PC");
  peer.add("w", {event_at(0, 1, {{"a", 1}})});
  auto legacy = testing::make_bucket("w-synced-from-MY PC old");
  legacy.data = {{"$zv.sync.origin", "my_pc"}};
  ASSERT_TRUE(local.store.create_bucket(legacy).has_value());
  auto reports = pull();
  ASSERT_TRUE(reports.has_value()) << reports.error();
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].bucket_id, "w-synced-from-MY PC old");
  EXPECT_TRUE(log.contains("   \u21a9  Reusing pre-#697 bucket 'w-synced-from-MY PC old' for 'w'"));
  EXPECT_EQ(local.store.get_buckets()->size(), 1u) << "nothing is created";
}

TEST_F(BucketSync, AMissingListedBucketIsNamedAndTheOthersSync) {
  peer.add_bucket("a");
  peer.add_bucket("b");
  SyncSpec plan;
  plan.buckets = std::vector<std::string>{"b", "nope"};
  auto reports = pull(plan);
  ASSERT_TRUE(reports.has_value()) << reports.error();
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].bucket_id, "b-synced-from-h");
  EXPECT_TRUE(
      log.contains("[error] [zv_sync::sync]  ! Bucket \"nope\" not found in source datastore"));
}

// Neither "!!!" nor blanks give a usable hostname, and both buckets fail before anything is
// created in local. The second pull meets the same two failures again, yet the one success of c
// makes the whole call succeed.
TEST_F(BucketSync, OneGoodBucketIsEnoughAndNoneFailsTheCall) {
  peer.add_bucket("a", "!!!");
  peer.add_bucket("b", "   ");
  auto failed = pull();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("all 2 buckets failed; last error: Bucket '"));
  EXPECT_EQ(local.store.get_buckets()->size(), 0u);

  peer.add_bucket("c", "laptop");
  auto reports = pull();
  ASSERT_TRUE(reports.has_value()) << reports.error();
  ASSERT_EQ(reports->size(), 1u);
  EXPECT_EQ((*reports)[0].bucket_id, "c-synced-from-laptop");
}

TEST_F(BucketSync, PushKeepsTheIdSanitisesTheHostAndDropsTheOrigin) {
  auto b = testing::make_bucket("mine");
  b.hostname = "My PC";
  b.data = {{"$zv.sync.origin", "elsewhere"}, {"k", 1}};
  ASSERT_TRUE(local.store.create_bucket(b).has_value());
  auto reports =
      sync_datastores(local.access, peer.access, /*push=*/true, std::string("dev"), SyncSpec{});
  ASSERT_TRUE(reports.has_value()) << reports.error();
  auto staged = peer.store.get_bucket("mine");
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->hostname, "my_pc");
  EXPECT_EQ(staged->data, models::Json({{"k", 1}}));
}

}  // namespace
}  // namespace zv::sync
