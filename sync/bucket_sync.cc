/*
 * Copies the selected buckets of one store into another, one bucket after the other.
 * sync_datastores lists and selects the source's buckets, then for each one lets
 * resolve_destination find or create the bucket to write to and hands both to sync_bucket. A
 * failing bucket is logged and passed over, so the others still get their turn. A source that
 * changed during a read is read again from a fresh view, within a limit shared by the whole call.
 */
#include "sync/bucket_sync.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "sync/bucket_selection.h"
#include "sync/event_transfer.h"
#include "sync/list_conversions.h"
#include "sync/paths.h"
#include "sync/synced_bucket.h"

namespace zv::sync {

namespace {

using datastore::DatastoreErrorKind;

std::shared_ptr<spdlog::logger> sync_log() { return platform::logger("zv_sync::sync"); }

// How often one bucket sync reads a source anew that was written while it was read.
constexpr int kSourceRereads = 3;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A destination bucket looked up by id: found, missing, or the message of another failure.
struct Lookup {
  std::optional<models::Bucket> bucket;
  std::optional<std::string> error;
};

// Both fields empty means the bucket is missing. Callers test `error` first, so that a failed
// lookup is not taken for a missing bucket and followed by a create.
Lookup look_up(const AccessMethod& destination, const std::string& id) {
  auto found = destination.get_bucket(id);
  if (found) return {std::move(*found), std::nullopt};
  if (found.error().kind == DatastoreErrorKind::NoSuchBucket) return {};
  return {std::nullopt,
          "Failed to get bucket " + quoted(id) + ": " + datastore::to_string(found.error())};
}

// Copies of `base` named under the earlier, unsanitized rule whose origin sanitizes alike.
std::expected<std::optional<models::Bucket>, SyncError> find_legacy_destination(
    const AccessMethod& destination, const models::Bucket& bucket, const std::string& base,
    const std::string& sanitized_origin) {
  // A failed listing ends the search with an error: going on could create a second bucket beside
  // an older one that was not seen.
  auto all = destination.get_buckets();
  if (!all)
    return std::unexpected("Failed to list dest buckets for origin scan: " + all.error().text());
  std::vector<models::Bucket> matches;
  for (auto& [id, candidate] : *all) {
    if (legacy_origin_match(base, sanitized_origin, candidate)) matches.push_back(candidate);
  }
  if (matches.empty()) return std::nullopt;
  // With several matches nothing tells which one holds the right events, so none is chosen and the
  // message lists their ids.
  if (matches.size() > 1) {
    return std::unexpected("Cannot resolve destination for " + quoted(bucket.id) + ": " +
                           std::to_string(matches.size()) +
                           " pre-#697 buckets share sanitized origin " + quoted(sanitized_origin) +
                           ": " + debug_list(bucket_id_list(matches)) + "; deduplicate manually");
  }
  sync_log()->info("   \u21a9  Reusing pre-#697 bucket '{}' for '{}'", matches.front().id,
                   bucket.id);
  return std::move(matches.front());
}

}  // namespace

// Tries the existing names in order before it creates anything. A push uses the bucket's own id. A
// pull looks for the id built from the raw origin, then for the one built from the sanitized
// origin, then for a bucket under the earlier naming rule. A new bucket always gets the sanitized
// id.
std::expected<models::Bucket, SyncError> resolve_destination(const AccessMethod& destination,
                                                             const models::Bucket& bucket,
                                                             bool push) {
  std::string first_id = bucket.id;
  std::string base;
  std::string origin;
  if (!push) {
    base = base_bucket_id(bucket.id);
    auto found_origin = bucket_origin(bucket);
    if (!found_origin) return std::unexpected(found_origin.error());
    origin = std::move(*found_origin);
    first_id = synced_bucket_id(base, origin);
  }
  Lookup first = look_up(destination, first_id);
  if (first.error) return std::unexpected(*first.error);
  if (first.bucket) return std::move(*first.bucket);

  const std::string sanitized_host = sanitize_hostname(bucket.hostname);
  const std::string sanitized_origin = push ? std::string() : sanitize_hostname(origin);
  const std::string candidate = push ? first_id : synced_bucket_id(base, sanitized_origin);
  if (!push) {
    const std::string unknown_suffix = std::string(kSyncedInfix) + std::string(kUnknownHostname);
    // Comes after the first lookup, so a destination that already exists under the raw origin is
    // still used. The second test catches an origin that sanitizes to the unknown name while the
    // host name does not.
    if (sanitized_host == kUnknownHostname || candidate.ends_with(unknown_suffix)) {
      return std::unexpected("Bucket " + quoted(bucket.id) +
                             " hostname sanitizes to the unknown sentinel; refusing to sync it "
                             "without provenance");
    }
  }
  // The ids are equal for a push, and for a pull whose origin sanitizing leaves unchanged; a
  // second lookup would then only repeat the first.
  if (candidate != first_id) {
    Lookup second = look_up(destination, candidate);
    if (second.error) return std::unexpected(*second.error);
    if (second.bucket) return std::move(*second.bucket);
  }
  if (!push) {
    auto legacy = find_legacy_destination(destination, bucket, base, sanitized_origin);
    if (!legacy) return std::unexpected(legacy.error());
    if (*legacy) return std::move(**legacy);
  }

  models::Bucket created = bucket;
  created.id = candidate;
  created.hostname = sanitized_host;
  // The origin key below is erased or set by name, which needs a JSON object; data of another kind
  // is replaced by an empty one.
  if (!created.data.is_object()) created.data = models::Json::object();
  if (push) {
    created.data.erase(std::string(kOriginKey));
  } else {
    // Stores the origin as found, unsanitized, though the id and the host name use the sanitized
    // forms.
    created.data[std::string(kOriginKey)] = origin;
  }
  if (auto made = destination.create_bucket(created); !made) {
    return std::unexpected("Failed to create bucket " + quoted(candidate) + ": " +
                           datastore::to_string(made.error()));
  }
  // Returns the bucket as the destination holds it, not the local copy that was sent.
  auto read_back = destination.get_bucket(candidate);
  if (!read_back) {
    return std::unexpected("Failed to read back bucket " + quoted(candidate) + ": " +
                           datastore::to_string(read_back.error()));
  }
  return std::move(*read_back);
}

std::expected<std::vector<BucketReport>, SyncError> sync_datastores(
    const AccessMethod& source, const AccessMethod& destination, bool push,
    const std::optional<std::string>& source_device_id, const SyncSpec& plan) {
  auto log = sync_log();
  log->info("Syncing {} to {}", source.fmt(), destination.fmt());
  // A source written while it is read is read anew from a fresh view, a few times per call.
  int rereads = 0;
  // True means the caller may repeat its read. Errors of an unchanged source are never retried,
  // and the count covers the listing and all buckets together: two rereads of the listing leave
  // one for the buckets.
  auto read_again = [&](const SyncError& error, const std::string& what) {
    if (!source.changed_while_read() || rereads >= kSourceRereads) return false;
    ++rereads;
    log->info("   ~ {}: reading {} again", error.text(), what);
    return source.read_again();
  };
  auto buckets = source.get_buckets();
  while (!buckets && read_again(buckets.error(), "its buckets")) buckets = source.get_buckets();
  if (!buckets) {
    return std::unexpected("Failed to list buckets in " + source.fmt() + ": " +
                           buckets.error().text());
  }
  BucketSelection selection = select_buckets(*buckets, plan.buckets, source_device_id);
  auto* selected = &selection.buckets;
  // A listed id counts as found when it was refused, since that is reported below. An id that is
  // not found is only logged; it does not enter `attempted`.
  if (plan.buckets) {
    for (const auto& listed : *plan.buckets) {
      if (listed == "*") continue;
      const bool found =
          std::any_of(selected->begin(), selected->end(),
                      [&](const models::Bucket& b) { return b.id == listed; }) ||
          std::any_of(selection.refused.begin(), selection.refused.end(),
                      [&](const auto& refused) { return refused.first == listed; });
      if (!found) log->error(" ! Bucket \"{}\" not found in source datastore", listed);
    }
  }
  // The earliest end goes first, and equal ends keep the selection's order.
  std::stable_sort(selected->begin(), selected->end(),
                   [](const models::Bucket& a, const models::Bucket& b) {
                     return a.metadata.end < b.metadata.end;  // none sorts first
                   });

  std::uint64_t attempted = 0;
  std::vector<BucketReport> reports;
  std::optional<std::string> last_error;
  for (const auto& [id, message] : selection.refused) {
    ++attempted;
    log->warn(" ! Skipping bucket '{}': {}", id, message);
    last_error = message;
  }
  for (const auto& bucket : *selected) {
    ++attempted;
    auto dest = resolve_destination(destination, bucket, push);
    if (!dest) {
      log->warn(" ! Skipping bucket '{}': {}", bucket.id, dest.error().text());
      last_error = dest.error().text();
      continue;
    }
    // Built once per bucket, so each repeated attempt below works with the same time.
    const TransferTerms terms{plan.start, models::datetime_now(), push, plan.progress};
    auto report = sync_bucket(source, destination, bucket, *dest, terms);
    while (!report && read_again(report.error(), "bucket '" + bucket.id + "'")) {
      report = sync_bucket(source, destination, bucket, *dest, terms);
    }
    // Reached when the rereads are used up or the source cannot be read again for now.
    if (!report && source.changed_while_read()) {
      // Nothing is wrong with the bucket: what was read before the change is kept, and the next
      // pass reads on from there.
      log->info(" ~ Bucket '{}' is left for the next pass: {}", bucket.id, report.error().text());
      // Taken back so that a pass in which every bucket was merely postponed returns an empty
      // list, not an error.
      --attempted;
      continue;
    }
    if (!report) {
      log->warn(
          " ! Skipping sync for bucket '{}': {}. Destination may already contain a partial "
          "write; next pass resumes from dest newest",
          bucket.id, report.error().text());
      last_error = report.error().text();
      continue;
    }
    reports.push_back(std::move(*report));
  }
  // One success is enough for the call to succeed. With one bucket refused and two failed,
  // `attempted` is 3 and there is no report, so the call fails with the last message; with no
  // buckets at all it is 0 and the empty list is returned.
  if (attempted > 0 && reports.empty()) {
    return std::unexpected("all " + std::to_string(attempted) +
                           " buckets failed; last error: " + last_error.value_or("unknown"));
  }
  return reports;
}

}  // namespace zv::sync
