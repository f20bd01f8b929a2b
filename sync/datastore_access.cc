/*
 * Carries the access operations to the event store and turns its errors into text where the
 * interface asks for text. Reads of events, counts and the bucket list go through read, which lets
 * a derived adapter judge the outcome through read_outcome. Writes call the store and then force a
 * commit, which is skipped when the write itself failed. The single-bucket lookup and bucket
 * creation hand back the store's own error, so its kind survives.
 */
#include "sync/datastore_access.h"

#include <utility>

namespace zv::sync {

using datastore::DatastoreError;

namespace {

// Uses the debug form, which names the kind along with the value, as in NoSuchBucket("nope").
template <class T>
std::expected<T, SyncError> as_text(std::expected<T, DatastoreError> result) {
  if (!result) return std::unexpected(datastore::to_string(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

// Consults read_outcome after successes as well as failures, since an override may reject rows
// that were read without an error. A failure it returns replaces the store's own; if it returns
// nothing, the original result stands, including an original error.
template <class T>
std::expected<T, SyncError> DatastoreAccess::read(
    std::expected<T, datastore::DatastoreError> result) const {
  auto text = as_text(std::move(result));
  if (auto failure = read_outcome(text ? std::nullopt : std::optional(text.error()))) {
    return std::unexpected(std::move(*failure));
  }
  return text;
}

std::expected<models::BucketMap, SyncError> DatastoreAccess::get_buckets() const {
  return read(store_.get_buckets());
}

// Does not go through read, so an override of read_outcome has no say in this lookup.
std::expected<models::Bucket, DatastoreError> DatastoreAccess::get_bucket(
    const std::string& bucket_id) const {
  return store_.get_bucket(bucket_id);
}

std::expected<void, DatastoreError> DatastoreAccess::create_bucket(
    const models::Bucket& bucket) const {
  if (auto created = store_.create_bucket(bucket); !created) return created;
  // A commit that fails is reported as a failed creation, although the store had accepted the
  // bucket.
  return store_.force_commit();
}

std::expected<std::vector<models::Event>, SyncError> DatastoreAccess::get_events(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  return read(store_.get_events_unclipped(bucket_id, start, end, limit));
}

std::expected<std::optional<std::vector<models::Event>>, SyncError>
DatastoreAccess::get_event_times(const std::string& bucket_id,
                                 std::optional<models::DateTime> start,
                                 std::optional<models::DateTime> end,
                                 std::optional<std::uint64_t> limit) const {
  auto times = read(store_.get_event_times(bucket_id, start, end, limit));
  if (!times) return std::unexpected(times.error());
  // The value is moved out by itself so that it can become the optional inside the declared
  // result.
  return std::move(*times);
}

std::expected<void, SyncError> DatastoreAccess::insert_events(
    const std::string& bucket_id, std::vector<models::Event> events) const {
  if (auto inserted = store_.insert_events(bucket_id, events); !inserted) {
    return std::unexpected(datastore::to_string(inserted.error()));
  }
  return as_text(store_.force_commit());
}

std::expected<std::int64_t, SyncError> DatastoreAccess::get_event_count(
    const std::string& bucket_id) const {
  // Without time bounds, the count covers the whole bucket.
  return read(store_.get_event_count(bucket_id, std::nullopt, std::nullopt));
}

std::expected<void, SyncError> DatastoreAccess::heartbeat(const std::string& bucket_id,
                                                          models::Event event,
                                                          double pulsetime) const {
  if (auto merged = store_.heartbeat(bucket_id, std::move(event), pulsetime); !merged) {
    return std::unexpected(datastore::to_string(merged.error()));
  }
  return as_text(store_.force_commit());
}

std::expected<void, SyncError> DatastoreAccess::delete_events(
    const std::string& bucket_id, std::vector<std::int64_t> event_ids) const {
  // The whole list goes to the store in one call, and one commit follows it.
  if (auto deleted = store_.delete_events_by_id(bucket_id, std::move(event_ids)); !deleted) {
    return std::unexpected(datastore::to_string(deleted.error()));
  }
  return as_text(store_.force_commit());
}

// The count is thrown away; only whether the store could produce it matters. Because it passes
// through read, an override of read_outcome can fail this check too.
std::expected<void, SyncError> DatastoreAccess::check_event_indexes(
    const std::string& bucket_id, std::optional<models::DateTime> from) const {
  auto counted = read(store_.count_through_both_indexes(bucket_id, from));
  if (!counted) return std::unexpected(counted.error());
  return {};
}

}  // namespace zv::sync
