// Small list conversions of the sync pass and the bucket sync: the databases the folder scan set
// aside joined back into the pass's peer list, the opened peers' stores for a log line, and the ids
// of candidate buckets for an error message. None can fail.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "datastore/datastore.h"
#include "models/bucket.h"
#include "platform/files.h"
#include "sync/remote_db.h"

namespace zv::sync {

// A peer database with the read-only store opened on it, and the file as it was then.
struct OpenedPeer {
  RemoteDb remote;
  datastore::Datastore store;
  platform::FileIdentity identity;
};

// Appends the record of each set-aside database to `peers`, in order; the reasons are dropped.
void append_set_aside_dbs(std::vector<RemoteDb>& peers, std::vector<SkippedDb> set_aside);

// References to the peers' stores, in order; `peers` must outlive the result.
std::vector<std::reference_wrapper<const datastore::Datastore>> peer_datastore_list(
    const std::vector<OpenedPeer>& peers);

// The stores' debug list: "[Datastore(), Datastore()]".
std::string datastore_list_text(
    const std::vector<std::reference_wrapper<const datastore::Datastore>>& stores);

// Views of the buckets' ids, in order; `buckets` must outlive the result. debug_list writes it.
std::vector<std::string_view> bucket_id_list(const std::vector<models::Bucket>& buckets);

}  // namespace zv::sync
