// The one interface through which the sync engine reads and writes a bucket store, so that the
// bucket sync is written once and runs in both directions: over the local server's REST client and
// over a database file's event store. Implementations are thin adapters over an object the caller
// owns; every operation blocks until its answer.
//
// `get_bucket` and `create_bucket` fail with a DatastoreError, which tells a missing bucket
// (NoSuchBucket) from any other failure; every other operation fails with a message text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "datastore/datastore_error.h"
#include "models/bucket.h"
#include "models/datetime.h"
#include "models/event.h"
#include "sync/sync_error.h"

namespace zv::sync {

class AccessMethod {
 public:
  virtual ~AccessMethod() = default;

  // The store's description for log lines.
  virtual std::string fmt() const = 0;
  virtual std::expected<models::BucketMap, SyncError> get_buckets() const = 0;
  virtual std::expected<models::Bucket, datastore::DatastoreError> get_bucket(
      const std::string& bucket_id) const = 0;
  virtual std::expected<void, datastore::DatastoreError> create_bucket(
      const models::Bucket& bucket) const = 0;
  // The events meeting [start, end], newest first, at most `limit`; each as stored (not cut to the
  // window) with its id in the store.
  virtual std::expected<std::vector<models::Event>, SyncError> get_events(
      const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const = 0;
  // The same events with their starts and durations only (each data an empty object): where a
  // page of them begins and ends. None where the store reads them no cheaper than whole events.
  virtual std::expected<std::optional<std::vector<models::Event>>, SyncError> get_event_times(
      const std::string&, std::optional<models::DateTime>, std::optional<models::DateTime>,
      std::optional<std::uint64_t>) const {
    return std::nullopt;
  }
  // The destination gives the events new ids.
  virtual std::expected<void, SyncError> insert_events(const std::string& bucket_id,
                                                       std::vector<models::Event> events) const = 0;
  virtual std::expected<std::int64_t, SyncError> get_event_count(
      const std::string& bucket_id) const = 0;
  // The merged event the destination returns is dropped.
  virtual std::expected<void, SyncError> heartbeat(const std::string& bucket_id,
                                                   models::Event event, double pulsetime) const = 0;
  virtual std::expected<void, SyncError> delete_events(
      const std::string& bucket_id, std::vector<std::int64_t> event_ids) const = 0;

  // Where the store can tell: whether its events that end at or after `from` (all without it)
  // can be read whole. A store's file that holds pages of two versions can read without an error
  // and yet leave events out; its two indexes then disagree. Nothing to check by default.
  virtual std::expected<void, SyncError> check_event_indexes(
      const std::string&, std::optional<models::DateTime>) const {
    return {};
  }

  // A store that can tell it was written while it was read (another device's file): true once a
  // read failed because of that. Such a read says nothing about the store's content.
  virtual bool changed_while_read() const { return false; }
  // Reads such a store anew, from a fresh view of it once it is quiet; false when it cannot be
  // read again for now.
  virtual bool read_again() const { return false; }
};

}  // namespace zv::sync
