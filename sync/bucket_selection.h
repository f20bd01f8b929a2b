// Which of a source's buckets one store sync copies: never a copy an earlier pull made, only the
// listed ids when a list is given, and a bucket whose host name is "unknown" only when the source
// device id can stand in for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/bucket.h"
#include "sync/sync_error.h"

namespace zv::sync {

// The selected buckets as full copies, in the map's order, or the refusal message when a bucket's
// host name is exactly "unknown" and there is no source device id. The map's "unknown" buckets get
// the device id as host name in place. An empty list, no list or a list holding "*" selects all.
std::expected<std::vector<models::Bucket>, SyncError> select_buckets(
    models::BucketMap& buckets, const std::optional<std::vector<std::string>>& requested,
    const std::optional<std::string>& source_device_id);

// True when `requested` limits the selection (given, not empty, no "*").
bool limits_selection(const std::optional<std::vector<std::string>>& requested);

}  // namespace zv::sync
