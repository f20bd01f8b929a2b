/*
 * Walks the source's bucket map once and sorts each bucket into skipped, refused or selected. The
 * checks run in that order, so a bucket that is a copy or not listed is never refused and keeps
 * its host name.
 */
#include "sync/bucket_selection.h"

#include <algorithm>

#include "platform/log.h"
#include "sync/synced_bucket.h"

namespace zv::sync {

bool limits_selection(const std::optional<std::vector<std::string>>& requested) {
  return requested && !requested->empty() &&
         std::find(requested->begin(), requested->end(), "*") == requested->end();
}

BucketSelection select_buckets(
    models::BucketMap& buckets, const std::optional<std::vector<std::string>>& requested,
    const std::optional<std::string>& source_device_id) {
  auto log = platform::logger("zv_sync::sync");
  const bool limited = limits_selection(requested);
  BucketSelection selected;
  for (auto& [id, bucket] : buckets) {
    if (is_synced_copy(bucket.id)) {
      log->debug(" - Skipping already-synced bucket '{}'", bucket.id);
      continue;
    }
    if (limited && std::find(requested->begin(), requested->end(), bucket.id) == requested->end()) {
      continue;
    }
    // A host name that sanitizes to "unknown" would be stored as "unknown" and then refused by
    // every peer; this device's id says where the bucket comes from.
    if (source_device_id && sanitize_hostname(bucket.hostname) == kUnknownHostname) {
      log->warn(" ! Bucket hostname/device ID was invalid, setting to device ID/hostname");
      // Changes the caller's map through the reference, and must come before the push_back below
      // so that the copy carries the new name.
      bucket.hostname = *source_device_id;
    } else if (!source_device_id && bucket.hostname == kUnknownHostname) {
      selected.refused.emplace_back(
          bucket.id, "Bucket '" + bucket.id +
                         "' has an unknown hostname/device ID and there is no source device ID "
                         "to substitute; refusing to sync it without provenance");
      continue;
    }
    selected.buckets.push_back(bucket);
  }
  return selected;
}

}  // namespace zv::sync
