// Which of a source's buckets one store sync copies: never a copy an earlier pull made, only the
// listed ids when a list is given, and a bucket without a usable host name only when the source
// device id can stand in for it; without one, that bucket alone is refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/bucket.h"
#include "sync/sync_error.h"

namespace zv::sync {

struct BucketSelection {
  std::vector<models::Bucket> buckets;  // full copies, in the map's order
  // Buckets named "unknown" with no source device id to stand in: id and message.
  std::vector<std::pair<std::string, std::string>> refused;
};

// The selected buckets. With a source device id, a bucket whose host name sanitizes to "unknown"
// gets that id as host name, in the map too; without one, a bucket whose host name is "unknown" is
// refused and the others are still selected. An empty list, no list or a list holding "*" selects
// all.
BucketSelection select_buckets(
    models::BucketMap& buckets, const std::optional<std::vector<std::string>>& requested,
    const std::optional<std::string>& source_device_id);

// True when `requested` limits the selection (given, not empty, no "*").
bool limits_selection(const std::optional<std::vector<std::string>>& requested);

}  // namespace zv::sync
