/*
 * Checks the device id rules on small hand-made lists, without database files or a server. The
 * warning texts are compared in full, so a change of wording in device_ids.cc has to be made here
 * as well. Reading events through newest_events_are_here is not exercised.
 */
#include "sync/device_ids.h"

#include <gtest/gtest.h>

#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

// Stands in for the buckets of this device's server. The host name is set after make_bucket, since
// the rules compare it; a repeated id would keep its first bucket, as emplace does not overwrite.
models::BucketMap local(std::vector<FileBucket> buckets) {
  models::BucketMap map;
  for (auto& b : buckets) {
    models::Bucket bucket = testing::make_bucket(b.id);
    bucket.hostname = b.hostname;
    map.emplace(b.id, std::move(bucket));
  }
  return map;
}

TEST(OwnIdOfOtherHosts, IsThisDevicesIdInTheFolderOfAnotherHost) {
  auto db = [](std::string host, std::string id) {
    return RemoteDb{host, id, "/sync/" + host + "/" + id + "/test.db", 1};
  };
  // Four entries separate the conditions: own folder, another host with the same id, another host
  // with its own id, and this host in other capitals. Only the second may be found, so "Alpha" has
  // to sanitize to the same name as "alpha".
  const std::vector<RemoteDb> listed = {db("alpha", "d"), db("beta", "d"), db("beta", "e"),
                                        db("Alpha", "d")};
  EXPECT_EQ(own_id_of_other_hosts(listed, "d", "alpha"), std::vector<RemoteDb>{db("beta", "d")});
  // An id that no folder carries gives an empty list, whatever the hosts are.
  EXPECT_TRUE(own_id_of_other_hosts(listed, "x", "alpha").empty());
  EXPECT_EQ(own_id_of_other_host_warning(db("beta", "d")),
            "This device's id d is also used by host 'beta' (/sync/beta/d/test.db): two "
            "machines share one device id (a cloned disk?), so neither pulls the other's data. "
            "Give one of them a new device id: stop its zv-desktop, delete the file device_id in "
            "its zv-server-core data folder, and start it again.");
}

TEST(BucketsOfOtherHosts, AreThoseOfAnotherHostThatThisDeviceLacks) {
  const std::vector<FileBucket> file = {
      {"w_alpha", "alpha"},              // this device's
      {"w_beta", "beta"},                // another machine's
      {"w_beta-synced-from-beta", "b"},  // a copy, never written by a push
      {"imported", "gamma"},             // another host's data that this device holds
      {"gone", "alpha"},                 // this host's, deleted here since
  };
  // "gone" is left out of the server's buckets, so its host name alone must keep it from being
  // reported. "imported" is the reverse: a foreign host, but present here.
  auto local_buckets = local({{"w_alpha", "alpha"}, {"imported", "gamma"}});
  // "Alpha" is passed although the file says "alpha", so this also covers sanitizing.
  EXPECT_EQ(buckets_of_other_hosts(file, local_buckets, "Alpha"),
            (std::vector<FileBucket>{{"w_beta", "beta"}}));
  EXPECT_EQ(buckets_of_other_hosts_warning("/s/d/test.db", "d", {{"w_beta", "beta"}}),
            "This device's file /s/d/test.db holds buckets of another host that this device does "
            "not have: [\"w_beta (host beta)\"]. Unless they were deleted here, another machine "
            "uses this device's id d (a cloned disk?) and writes the same file, so neither pulls "
            "the other's data. Give one of them a new device id: stop its zv-desktop, delete the "
            "file device_id in its zv-server-core data folder, and start it again.");
}

TEST(HoldsOwnBuckets, EveryBucketIsOneOfThisDeviceWithItsHostName) {
  // The capital in "Alpha" makes the first case pass only if the server's side is sanitized too.
  auto local_buckets = local({{"w_alpha", "Alpha"}, {"afk_alpha", "alpha"}});
  struct Case {
    const char* name;
    std::vector<FileBucket> file;
    bool own;
  };
  // The last two cases guard the rule that at least one real bucket is needed: a loop that merely
  // found no mismatch would call both files this device's own.
  const std::vector<Case> cases = {
      {"the same buckets", {{"w_alpha", "alpha"}, {"afk_alpha", "alpha"}}, true},
      {"some of them, and a copy", {{"w_alpha", "alpha"}, {"x-synced-from-b", "b"}}, true},
      {"one bucket this device lacks", {{"w_alpha", "alpha"}, {"w_beta", "beta"}}, false},
      {"the same id of another host", {{"w_alpha", "beta"}}, false},
      {"only copies", {{"x-synced-from-b", "b"}}, false},
      {"no bucket", {}, false},
  };
  // The case name is printed on failure, since all cases share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(holds_own_buckets(c.file, local_buckets), c.own) << c.name;
}

}  // namespace
}  // namespace zv::sync
