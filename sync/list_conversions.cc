/*
 * Plain conversions that keep the order of their input; the reference and view lists point into
 * the source vector's elements, so growing that vector can invalidate them as surely as destroying
 * it.
 */
#include "sync/list_conversions.h"

namespace zv::sync {

void append_set_aside_dbs(std::vector<RemoteDb>& peers, std::vector<SkippedDb> set_aside) {
  peers.reserve(peers.size() + set_aside.size());
  for (SkippedDb& skipped : set_aside) peers.push_back(std::move(skipped.remote));
}

std::vector<std::reference_wrapper<const datastore::Datastore>> peer_datastore_list(
    const std::vector<OpenedPeer>& peers) {
  std::vector<std::reference_wrapper<const datastore::Datastore>> stores;
  stores.reserve(peers.size());
  for (const OpenedPeer& peer : peers) stores.push_back(std::cref(peer.store));
  return stores;
}

std::string datastore_list_text(
    const std::vector<std::reference_wrapper<const datastore::Datastore>>& stores) {
  std::string text = "[";
  for (const auto& store : stores) {
    // Text longer than the opening bracket means an item is already there, so a separator is due.
    // An empty list gives "[]".
    if (text.size() > 1) text += ", ";
    text += store.get().debug_string();
  }
  return text + "]";
}

std::vector<std::string_view> bucket_id_list(const std::vector<models::Bucket>& buckets) {
  std::vector<std::string_view> ids;
  ids.reserve(buckets.size());
  for (const models::Bucket& bucket : buckets) ids.push_back(bucket.id);
  return ids;
}

}  // namespace zv::sync
