/*
 * Builds and takes apart the ids of synced bucket copies, and finds the host a bucket came from.
 * synced_bucket_id joins its two parts unaltered, and base_bucket_id cuts at the first infix, so a
 * base that itself contains the infix does not come back whole. The functions keep no state.
 */
#include "sync/synced_bucket.h"

#include <fmt/format.h>

#include "models/json.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sync/paths.h"

namespace zv::sync {

namespace {

bool is_kept_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string sanitize_hostname(std::string_view name) {
  const std::string text = platform::lossy_utf8(name);
  std::string_view trimmed = platform::trim_unicode_space(text);
  if (trimmed.empty()) return std::string(kUnknownHostname);
  const std::string lowered = platform::lower_case(trimmed);
  std::string result;
  bool previous_replaced = false;
  for (size_t pos = 0; pos < lowered.size();) {
    auto cp = platform::decode_utf8(lowered, pos);
    // A byte that does not decode counts as one replaced character, so the loop moves on in every
    // case.
    const size_t length = cp ? cp->length : 1;
    if (cp && is_kept_char(cp->value)) {
      result += static_cast<char>(cp->value);
      previous_replaced = false;
    } else {
      // Only replaced characters are merged: "a..b" gives "a_b", but "a_.b" gives "a__b", as its
      // first "_" is kept.
      if (!previous_replaced) result += '_';
      previous_replaced = true;
    }
    pos += length;
  }
  const size_t first = result.find_first_not_of('_');
  if (first == std::string::npos) return std::string(kUnknownHostname);
  const size_t last = result.find_last_not_of('_');
  return result.substr(first, last - first + 1);
}

bool is_synced_copy(std::string_view bucket_id) {
  return bucket_id.find(kSyncedInfix) != std::string_view::npos;
}

std::string base_bucket_id(std::string_view bucket_id) {
  // Without the infix, find returns npos and substr takes the whole id.
  return std::string(bucket_id.substr(0, bucket_id.find(kSyncedInfix)));
}

std::expected<std::string, SyncError> bucket_origin(const models::Bucket& bucket) {
  if (bucket.data.is_object()) {
    auto found = bucket.data.find(kOriginKey);
    if (found) {
      if (found->is_string()) return found->get<std::string>();
      return std::unexpected(fmt::format("Bucket '{}' has a non-string $zv.sync.origin: {}",
                                         bucket.id, models::json_to_string(*found)));
    }
  }
  // Reached only when no origin is recorded; an empty recorded string is returned as it is.
  return bucket.hostname;
}

std::string synced_bucket_id(std::string_view base, std::string_view origin) {
  return fmt::format("{}{}{}", base, kSyncedInfix, origin);
}

bool legacy_origin_match(std::string_view base, std::string_view sanitized_origin,
                         const models::Bucket& bucket) {
  if (base_bucket_id(bucket.id) != base || !bucket.data.is_object()) return false;
  auto found = bucket.data.find(kOriginKey);
  if (!found || !found->is_string()) return false;
  // Only the recorded origin is sanitized here, so the caller must pass sanitized_origin already
  // in that form.
  return sanitize_hostname(found->get_ref<const std::string&>()) == sanitized_origin;
}

}  // namespace zv::sync
