// How pulled buckets are named. A copy of a peer's bucket is stored as the peer bucket's base id,
// "-synced-from-" and the sanitized origin host name, and keeps the origin in its data under
// "$zv.sync.origin". Every comparison here is exact, byte for byte; the infix is always taken at
// its first occurrence.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "models/bucket.h"
#include "sync/sync_error.h"

namespace zv::sync {

inline constexpr std::string_view kSyncedInfix = "-synced-from-";
inline constexpr std::string_view kOriginKey = "$zv.sync.origin";
inline constexpr std::string_view kUnknownHostname = "unknown";

// The host name trimmed of white space, lower-cased (full Unicode mapping), each run of characters
// outside a-z, 0-9, "-" and "_" made one "_", then "_" trimmed from both ends; "unknown" when
// nothing is left.
std::string sanitize_hostname(std::string_view name);

// True when the id contains the infix anywhere.
bool is_synced_copy(std::string_view bucket_id);

// The id before the first infix; the whole id without one.
std::string base_bucket_id(std::string_view bucket_id);

// The origin recorded in the bucket's data (unchanged), else its host name; an error when the
// recorded origin is not a JSON string.
std::expected<std::string, SyncError> bucket_origin(const models::Bucket& bucket);

// "{base}-synced-from-{origin}".
std::string synced_bucket_id(std::string_view base, std::string_view origin);

// True when the bucket is a copy of `base` whose recorded origin (a JSON string) sanitizes to
// `sanitized_origin`; the match of copies named under the earlier, unsanitized rule.
bool legacy_origin_match(std::string_view base, std::string_view sanitized_origin,
                         const models::Bucket& bucket);

}  // namespace zv::sync
