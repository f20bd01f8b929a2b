// The SQL layer of one open event store: the schema set-up, the bucket cache and every operation
// on buckets, events and settings. The worker thread creates one instance right after opening and
// configuring its connection and is its only user; every operation takes that connection and runs
// inside whatever transaction the caller has open (none begins, commits or rolls back, except the
// schema steps that carry their own transaction). Failures are `DatastoreError` values; a failure
// midway leaves the rows already written in the open transaction.
//
// The bucket cache holds every bucket of the database with the bounds of its events; existence
// checks and row ids come from it, never from SQL. Events are stored as signed 64-bit nanoseconds
// since the epoch; times that do not fit are refused, never wrapped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datastore/datastore_error.h"
#include "datastore/free_event_ids.h"
#include "datastore/sqlite.h"
#include "models/bucket.h"
#include "models/datetime.h"
#include "models/event.h"

namespace zv::datastore {

// The last event known per bucket, kept across heartbeats by the worker and handed to the
// operations that read or invalidate it.
using LastHeartbeatCache = std::unordered_map<std::string, std::optional<models::Event>>;

// Settings: key to stored value text.
using KeyValues = std::unordered_map<std::string, std::string>;

// The schema version this program writes.
inline constexpr int kDatabaseVersion = 6;

class DatastoreInstance {
 public:
  // Reads the schema version and, when `migrate` is true, creates or upgrades the schema to the
  // current version; without `migrate` an empty database is `Uninitialized` and one of another
  // version `OldDbVersion`. Then loads the bucket cache.
  static std::expected<DatastoreInstance, DatastoreError> create(SqliteConnection& conn,
                                                                 bool migrate);

  // True when migrations were allowed and the database was empty (version 0 or below) at open.
  bool fresh_database() const { return fresh_database_; }
  void clear_fresh_database() { fresh_database_ = false; }
  // Reads of another device's file take no row for granted: a row that cannot be read fails the
  // read, so a reader never mistakes a damaged file for a shorter one.
  void refuse_unreadable_rows() { refuse_unreadable_rows_ = true; }

  // --- The bucket cache ---
  // A copy of the cached bucket, or `NoSuchBucket`.
  std::expected<models::Bucket, DatastoreError> get_bucket(const std::string& bucket_id) const;
  // A copy of every cached bucket.
  models::BucketMap get_buckets() const;
  // Rebuilds the whole cache from the database; on failure the cache is left as it was.
  std::expected<void, DatastoreError> get_stored_buckets(SqliteConnection& conn);
  // Widens the bounds of `bucket` (a cached copy, kept in step) and of its cache entry to cover
  // `event`; never shrinks them.
  void extend_bucket_bounds(models::Bucket& bucket, const models::Event& event);

  // --- Buckets ---
  // Creates the bucket (`created` defaults to now) and stores its well-read events.
  std::expected<void, DatastoreError> create_bucket(SqliteConnection& conn, models::Bucket bucket);
  // Deletes the bucket and its events; forgets its entry of `last_heartbeat_cache`.
  std::expected<void, DatastoreError> delete_bucket(SqliteConnection& conn,
                                                    const std::string& bucket_id,
                                                    LastHeartbeatCache& last_heartbeat_cache);
  // Gives the bucket a new id; forgets the entries of both ids in `last_heartbeat_cache`.
  std::expected<void, DatastoreError> rename_bucket(SqliteConnection& conn,
                                                    const std::string& old_id,
                                                    const std::string& new_id,
                                                    LastHeartbeatCache& last_heartbeat_cache);
  // Gives `hostname` to the buckets whose host name is "unknown" or "Unknown"; their number.
  std::expected<int64_t, DatastoreError> migrate_hostname(SqliteConnection& conn,
                                                          const std::string& hostname);
  // Deletes those of the events that belong to the bucket and recomputes its bounds; forgets its
  // entry of `last_heartbeat_cache`.
  std::expected<void, DatastoreError> delete_events_by_id(SqliteConnection& conn,
                                                          const std::string& bucket_id,
                                                          const std::vector<int64_t>& event_ids,
                                                          LastHeartbeatCache& last_heartbeat_cache);

  // --- Events ---
  // Stores the events in order and returns them with their ids. An event without id gets a fresh
  // one; one with the id of an event of the same bucket replaces it; one with the id of another
  // bucket's event is stored under a fresh id. Fresh ids come from the counter, larger than any
  // id held before, until an event holds the largest id; from then on they are free ids below
  // it (ids of deleted events among them).
  std::expected<std::vector<models::Event>, DatastoreError> insert_events(
      SqliteConnection& conn, const std::string& bucket_id, std::vector<models::Event> events);
  // The events whose span meets [start, end] (both inclusive; no start is the epoch, no end the
  // largest time), newest start first, then shorter first, then lower id first; at most `limit`.
  // With `clip` each event is cut to the range; with `times_only` its data is not read (an empty
  // object stands for it). A step the engine fails (a damaged page) fails the read: a listing cut
  // short is never returned as whole. A row that cannot be read as an event is left out with a
  // warning, or fails the read with refuse_unreadable_rows().
  std::expected<std::vector<models::Event>, DatastoreError> get_events(
      SqliteConnection& conn, const std::string& bucket_id, std::optional<models::DateTime> start,
      std::optional<models::DateTime> end, std::optional<uint64_t> limit, bool clip,
      bool times_only = false);
  // How many events meet the range; 0 for a range whose end is not after its start. `by_end`
  // forces the index (led by the end time or by the start time) that is otherwise chosen.
  std::expected<int64_t, DatastoreError> get_event_count(SqliteConnection& conn,
                                                         const std::string& bucket_id,
                                                         std::optional<models::DateTime> start,
                                                         std::optional<models::DateTime> end,
                                                         std::optional<bool> by_end = std::nullopt);
  // The events that end at or after `start` (all without it), counted through each of the two
  // indexes: the count, or InternalError when the indexes disagree, as in a file that is damaged
  // or holds pages of two versions.
  std::expected<int64_t, DatastoreError> count_through_both_indexes(
      SqliteConnection& conn, const std::string& bucket_id, std::optional<models::DateTime> start);
  // One event of the bucket, unclipped.
  std::expected<models::Event, DatastoreError> get_event(SqliteConnection& conn,
                                                         const std::string& bucket_id,
                                                         int64_t event_id);
  // Rewrites the stored event `event_id` of the bucket with `event`'s times and data.
  std::expected<void, DatastoreError> replace_last_event(SqliteConnection& conn,
                                                         const std::string& bucket_id,
                                                         int64_t event_id,
                                                         const models::Event& event);
  // Extends the bucket's last event by the heartbeat when the heartbeat merge allows it, else
  // stores the heartbeat as a new event; the resulting stored event. Keeps the bucket's entry of
  // `last_heartbeat_cache`.
  std::expected<models::Event, DatastoreError> heartbeat(SqliteConnection& conn,
                                                         const std::string& bucket_id,
                                                         models::Event heartbeat, double pulsetime,
                                                         LastHeartbeatCache& last_heartbeat_cache);

  // --- Settings ---
  // The value stored under `key`, or `NoSuchKey`.
  std::expected<std::string, DatastoreError> get_value(SqliteConnection& conn,
                                                       const std::string& key);
  // The settings ("settings." keys) whose key matches the LIKE pattern.
  std::expected<KeyValues, DatastoreError> get_values(SqliteConnection& conn,
                                                      const std::string& pattern);
  // Stores `value` under `key`, replacing an earlier row.
  std::expected<void, DatastoreError> insert_value(SqliteConnection& conn, const std::string& key,
                                                   const std::string& value);

  // --- Legacy android buckets ---
  // Brings "zv-watcher-android-test" buckets to their "zv-watcher-android" names, renaming or
  // merging them; the number renamed or merged completely. Forgets the `last_heartbeat_cache`
  // entries of the buckets it changed.
  std::expected<int64_t, DatastoreError> merge_legacy_android_buckets(
      SqliteConnection& conn, LastHeartbeatCache& last_heartbeat_cache);

  // The bytes of rows written since the last call, roughly: what the open transaction will need
  // on disk grows with it.
  uint64_t take_bytes_written() { return std::exchange(bytes_written_, 0); }

  // The bucket cache itself, for the export.
  const std::unordered_map<std::string, models::Bucket>& bucket_cache() const {
    return bucket_cache_;
  }

 private:
  explicit DatastoreInstance(bool fresh_database) : fresh_database_(fresh_database) {}
  // Widens `bucket`'s bounds to cover `event`; true when they changed.
  static bool widen_bounds(models::Bucket& bucket, const models::Event& event);

  std::unordered_map<std::string, models::Bucket> bucket_cache_;
  bool fresh_database_ = false;
  bool refuse_unreadable_rows_ = false;
  uint64_t bytes_written_ = 0;
  // Set once the id counter is found at the largest id: fresh ids come from the free ones then.
  std::optional<FreeEventIds> free_ids_;
};

}  // namespace zv::datastore
