/*
 * Runs select_buckets on small maps that hold two plain buckets and one synced copy. The first
 * test varies the requested list, the second varies the host names with and without a source
 * device id, as a push and a pull would.
 */
#include "sync/bucket_selection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sync/testing/test_log.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

using Ids = std::vector<std::string>;

models::BucketMap two_buckets() {
  models::BucketMap map;
  for (const char* id : {"a", "b", "w-synced-from-laptop"}) map[id] = testing::make_bucket(id);
  return map;
}

// Sorted, so that the expectations do not depend on the map's order.
Ids ids_of(const std::vector<models::Bucket>& buckets) {
  Ids ids;
  for (const auto& b : buckets) ids.push_back(b.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(SelectBuckets, ListsSelectAndCopiesAreNeverSelected) {
  struct Case {
    std::optional<Ids> requested;
    Ids selected;
  };
  // No list, an empty list and "*" must all select the same buckets. The last case shows that
  // naming a copy does not select it, and that "B" does not match "b".
  const std::vector<Case> cases = {
      {std::nullopt, {"a", "b"}},
      {Ids{}, {"a", "b"}},
      {Ids{"*"}, {"a", "b"}},
      {Ids{"b"}, {"b"}},
      {Ids{"w-synced-from-laptop", "B"}, {}},
  };
  for (const auto& c : cases) {
    auto map = two_buckets();
    auto selected = select_buckets(map, c.requested, std::nullopt);
    EXPECT_TRUE(selected.refused.empty());
    EXPECT_EQ(ids_of(selected.buckets), c.selected);
  }
}

TEST(SelectBuckets, UnknownHostNameTakesTheDeviceIdOrRefusesThatBucketAlone) {
  testing::TestLog log;
  auto map = two_buckets();
  map["a"].hostname = "unknown";
  map["b"].hostname = "!!!";  // sanitizes to "unknown"
  map["c"] = testing::make_bucket("c");
  map["c"].hostname = "Laptop";
  auto pushed = select_buckets(map, std::nullopt, std::string("dev-1"));
  EXPECT_TRUE(pushed.refused.empty());
  EXPECT_EQ(ids_of(pushed.buckets), (Ids{"a", "b", "c"}));
  // A usable host name stays as it was: "Laptop" is neither replaced nor sanitized by the
  // selection.
  for (const auto& b : pushed.buckets) EXPECT_EQ(b.hostname, b.id == "c" ? "Laptop" : "dev-1");
  EXPECT_EQ(map["a"].hostname, "dev-1");
  EXPECT_TRUE(log.contains("[warning] [zv_sync::sync]  ! Bucket hostname/device ID was invalid"));

  // A fresh map is needed because the call above rewrote the host names in the first one; its "a"
  // now says "dev-1" and would not be refused.
  auto peer = two_buckets();
  peer["a"].hostname = "unknown";
  auto pulled = select_buckets(peer, std::nullopt, std::nullopt);
  EXPECT_EQ(ids_of(pulled.buckets), (Ids{"b"}));
  ASSERT_EQ(pulled.refused.size(), 1u);
  EXPECT_EQ(pulled.refused[0].first, "a");
  EXPECT_EQ(pulled.refused[0].second,
            "Bucket 'a' has an unknown hostname/device ID and there is no source device ID to "
            "substitute; refusing to sync it without provenance");
}

}  // namespace
}  // namespace zv::sync
