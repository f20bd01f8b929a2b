// The bucket sync of one source store into one destination store: which source buckets take part
// and in which order, which destination bucket receives each (found, found under the earlier
// naming rule, or created), and the failure of one bucket reported without stopping the others.
// The events of each bucket are moved by sync_bucket (sync/event_transfer.h).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/bucket.h"
#include "models/datetime.h"
#include "sync/access_method.h"
#include "sync/event_transfer.h"
#include "sync/sync_error.h"
#include "sync/sync_report.h"

namespace zv::sync {

// What a caller gives one sync pass.
struct SyncSpec {
  std::filesystem::path path;                       // the folder the pass works in
  std::optional<std::filesystem::path> path_db;     // the one database to pull
  std::optional<std::vector<std::string>> buckets;  // only these buckets ("*": all)
  std::optional<models::DateTime> start;            // lower time bound of the events copied
  TransferProgress progress = {};                   // told each transfer's running total
};

// The destination bucket of `bucket` (after selection): on push the same id; on pull its synced
// id, looked up unsanitized, then sanitized, then among copies named under the earlier rule, and
// created when none exists.
std::expected<models::Bucket, SyncError> resolve_destination(const AccessMethod& destination,
                                                             const models::Bucket& bucket,
                                                             bool push);

// Syncs every selected bucket of `source` into `destination`; one report per bucket that
// succeeded. Fails when the source cannot list its buckets, when the selection refuses, or when
// every attempted bucket failed. A source that was written while it was read is read again
// (three times at most); a bucket that still met a change is left for the next pass, without a
// failure, and source.changed_while_read() tells the caller.
std::expected<std::vector<BucketReport>, SyncError> sync_datastores(
    const AccessMethod& source, const AccessMethod& destination, bool push,
    const std::optional<std::string>& source_device_id, const SyncSpec& plan);

}  // namespace zv::sync
