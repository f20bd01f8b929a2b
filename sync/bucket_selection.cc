#include "sync/bucket_selection.h"

#include <algorithm>

#include "platform/log.h"
#include "sync/synced_bucket.h"

namespace zv::sync {

bool limits_selection(const std::optional<std::vector<std::string>>& requested) {
  return requested && !requested->empty() &&
         std::find(requested->begin(), requested->end(), "*") == requested->end();
}

std::expected<std::vector<models::Bucket>, SyncError> select_buckets(
    models::BucketMap& buckets, const std::optional<std::vector<std::string>>& requested,
    const std::optional<std::string>& source_device_id) {
  auto log = platform::logger("zv_sync::sync");
  const bool limited = limits_selection(requested);
  std::vector<models::Bucket> selected;
  for (auto& [id, bucket] : buckets) {
    if (is_synced_copy(bucket.id)) {
      log->debug(" - Skipping already-synced bucket '{}'", bucket.id);
      continue;
    }
    if (limited && std::find(requested->begin(), requested->end(), bucket.id) == requested->end()) {
      continue;
    }
    if (bucket.hostname == kUnknownHostname) {
      if (!source_device_id) {
        return std::unexpected("Bucket '" + bucket.id +
                               "' has an unknown hostname/device ID and there is no source device "
                               "ID to substitute; refusing to sync it without provenance");
      }
      log->warn(" ! Bucket hostname/device ID was invalid, setting to device ID/hostname");
      bucket.hostname = *source_device_id;
    }
    selected.push_back(bucket);
  }
  return selected;
}

}  // namespace zv::sync
