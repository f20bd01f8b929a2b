/*
 * Checks order and content of the list conversions on hand-made records, without opening a
 * database file.
 */
#include "sync/list_conversions.h"

#include <gtest/gtest.h>

#include "sync/paths.h"

namespace zv::sync {
namespace {

TEST(ListConversions, SetAsideDatabasesJoinThePeerList) {
  std::vector<RemoteDb> peers = {{"h", "d1", "/s/h/d1/a.db", 1}};
  append_set_aside_dbs(peers, {});
  EXPECT_EQ(peers.size(), 1u);
  // Both records have device id d2, and both must arrive: the append does not remove duplicates.
  append_set_aside_dbs(
      peers, {{{"h", "d2", "/s/h/d2/a.db", 2}, "why"}, {{"g", "d2", "/s/g/d2/a.db", 1}, "why"}});
  EXPECT_EQ(remote_db_paths(peers),
            (std::vector<std::filesystem::path>{"/s/h/d1/a.db", "/s/h/d2/a.db", "/s/g/d2/a.db"}));
}

TEST(ListConversions, StoreAndBucketIdLists) {
  std::vector<OpenedPeer> peers;
  EXPECT_TRUE(peer_datastore_list(peers).empty());
  // The stores only need a channel's sending end here, since the test reads their addresses and
  // debug text and sends no request.
  auto [sender_a, receiver_a] = datastore::make_channel<datastore::RequestMessage>();
  auto [sender_b, receiver_b] = datastore::make_channel<datastore::RequestMessage>();
  peers.push_back({{"h", "d1", "/a.db", 1}, datastore::Datastore(std::move(sender_a)), {}});
  peers.push_back({{"h", "d2", "/b.db", 1}, datastore::Datastore(std::move(sender_b)), {}});
  auto stores = peer_datastore_list(peers);
  ASSERT_EQ(stores.size(), 2u);
  // Equal addresses show that the list refers to the stores in `peers` and holds no copies.
  EXPECT_EQ(&stores[1].get(), &peers[1].store);
  EXPECT_EQ(datastore_list_text(stores), "[Datastore(), Datastore()]");

  std::vector<models::Bucket> buckets(2);
  buckets[0].id = "w-synced-from-a";
  // The quotes inside the id must come out escaped.
  buckets[1].id = "w-synced-from-\"b\"";
  EXPECT_EQ(debug_list(bucket_id_list(buckets)),
            "[\"w-synced-from-a\", \"w-synced-from-\\\"b\\\"\"]");
}

}  // namespace
}  // namespace zv::sync
