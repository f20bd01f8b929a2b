// The bucket operations of the SQL layer: create, delete, rename, host-name migration and
// deleting events by id with a refresh of the cached bounds.
#include <fmt/format.h>

#include "datastore/datastore_instance.h"
#include "datastore/sql_log.h"
#include "datastore/time_encoding.h"
#include "models/json.h"

namespace zv::datastore {

namespace {

DatastoreError internal(std::string message) {
  return DatastoreError::internal_error(std::move(message));
}

}  // namespace

// Writes the row first, then the cache entry, then the events. The bucket is taken by value
// because the creation time and row id are filled in here before it moves into the cache. If
// storing an event fails, the error is returned but the bucket and the events stored before it
// remain.
std::expected<void, DatastoreError> DatastoreInstance::create_bucket(SqliteConnection& conn,
                                                                     models::Bucket bucket) {
  if (!bucket.created) bucket.created = models::datetime_now();
  auto stmt = conn.prepare_cached(
      "INSERT INTO buckets (name, type, client, hostname, created, data)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) {
    return std::unexpected(internal(
        fmt::format("Failed to prepare create_bucket SQL statement: {}", stmt.error().text())));
  }
  // Both texts live in named locals because they are bound as string_views, which must stay valid
  // until the statement has run.
  std::string created = created_to_text(*bucket.created);
  std::string data = models::json_to_string(bucket.data);
  // Called on the spot, so that a failed bind and a failed execute end up in one result and are
  // told apart in a single place below.
  std::expected<int64_t, SqliteError> done = [&]() -> std::expected<int64_t, SqliteError> {
    if (auto b = stmt->bind(1, std::string_view(bucket.id)); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(2, std::string_view(bucket.type)); !b)
      return std::unexpected(b.error());
    if (auto b = stmt->bind(3, std::string_view(bucket.client)); !b) {
      return std::unexpected(b.error());
    }
    if (auto b = stmt->bind(4, std::string_view(bucket.hostname)); !b) {
      return std::unexpected(b.error());
    }
    if (auto b = stmt->bind(5, std::string_view(created)); !b) return std::unexpected(b.error());
    if (auto b = stmt->bind(6, std::string_view(data)); !b) return std::unexpected(b.error());
    return stmt->execute();
  }();
  if (!done) {
    // A constraint violation is reported as a duplicate id. Returning here, before the cache is
    // touched, leaves the existing bucket's entry as it was.
    if (done.error().is_constraint_violation()) {
      return std::unexpected(DatastoreError::bucket_already_exists(bucket.id));
    }
    return std::unexpected(internal(
        fmt::format("Failed to execute create_bucket SQL statement: {}", done.error().text())));
  }
  datastore_log().info("Created bucket {}", bucket.id);

  // Has to be read before insert_events runs, since further inserts on this connection would
  // change the last row id.
  bucket.bid = conn.last_insert_rowid();
  // Events are kept out of the cached bucket. The reset is needed because an optional that has
  // been moved from still holds a value.
  std::optional<models::TryVec> events = std::move(bucket.events);
  bucket.events.reset();
  // Copied because the bucket itself is moved into the cache on the next line, while the id is
  // needed again for insert_events.
  std::string id = bucket.id;
  bucket_cache_.insert_or_assign(id, std::move(bucket));
  if (events) {
    // Entries that could not be read as events are dropped at this point; the readable ones are
    // stored and the creation still succeeds.
    std::vector<models::Event> parsed = std::move(*events).take_inner();
    if (auto stored = insert_events(conn, id, std::move(parsed)); !stored) {
      return std::unexpected(stored.error());
    }
  }
  return {};
}

// Deletes the events before the bucket row, so no event row is left pointing at a bucket that is
// gone. The cached bucket is erased after both statements have succeeded; until then its row may
// still exist.
std::expected<void, DatastoreError> DatastoreInstance::delete_bucket(
    SqliteConnection& conn, const std::string& bucket_id,
    LastHeartbeatCache& last_heartbeat_cache) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  for (const char* sql :
       {"DELETE FROM events WHERE bucketrow = ?1", "DELETE FROM buckets WHERE id = ?1"}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(internal(stmt.error().text()));
    // Relies on cached buckets having a row id, as create_bucket sets it before caching.
    if (auto b = stmt->bind(1, *bucket->bid); !b)
      return std::unexpected(internal(b.error().text()));
    if (auto done = stmt->execute(); !done) {
      // After a failed bucket delete the events are already gone: the cached event is stale.
      last_heartbeat_cache.erase(bucket_id);
      return std::unexpected(internal(done.error().text()));
    }
  }
  bucket_cache_.erase(bucket_id);
  last_heartbeat_cache.erase(bucket_id);
  return {};
}

// Changes the name in the table and then re-keys the cache. Events refer to the bucket by row id,
// which stays the same, so no event row is touched. A missing old id is reported before a taken
// new one, and renaming a bucket to its own name gives bucket_already_exists.
std::expected<void, DatastoreError> DatastoreInstance::rename_bucket(
    SqliteConnection& conn, const std::string& old_id, const std::string& new_id,
    LastHeartbeatCache& last_heartbeat_cache) {
  auto found = bucket_cache_.find(old_id);
  if (found == bucket_cache_.end()) return std::unexpected(DatastoreError::no_such_bucket(old_id));
  if (bucket_cache_.contains(new_id)) {
    return std::unexpected(DatastoreError::bucket_already_exists(new_id));
  }
  auto fail = [&](const SqliteError& error) {
    return std::unexpected(internal(
        fmt::format("Failed to rename bucket '{}' to '{}': {}", old_id, new_id, error.text())));
  };
  auto stmt = conn.prepare("UPDATE buckets SET name = ?1 WHERE name = ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(new_id)); !b) return fail(b.error());
  if (auto b = stmt->bind(2, std::string_view(old_id)); !b) return fail(b.error());
  auto changed = stmt->execute();
  if (!changed) return fail(changed.error());
  // The cache knew the bucket but the table has no such row. The cache is left as it is.
  if (*changed == 0) return std::unexpected(DatastoreError::no_such_bucket(old_id));

  datastore_log().info("Renamed bucket '{}' to '{}'", old_id, new_id);
  // Nothing has changed the cache since the lookup, so the iterator still holds. The bucket is
  // moved out before the erase destroys its entry, and its id field must be changed along with the
  // key.
  models::Bucket bucket = std::move(found->second);
  bucket_cache_.erase(found);
  bucket.id = new_id;
  bucket_cache_.insert_or_assign(new_id, std::move(bucket));
  last_heartbeat_cache.erase(old_id);
  // An event cached under the new name cannot belong to this bucket, so it goes as well.
  last_heartbeat_cache.erase(new_id);
  return {};
}

// Rewrites the host name of buckets stored as exactly 'unknown' or 'Unknown' and returns how many
// changed. The comparison is case-sensitive, so 'UNKNOWN' is left alone. A second run returns 0,
// unless the new name is itself one of the two spellings.
std::expected<int64_t, DatastoreError> DatastoreInstance::migrate_hostname(
    SqliteConnection& conn, const std::string& hostname) {
  datastore_log().info("Migrating hostname from 'unknown'/'Unknown' to '{}'", hostname);
  auto fail = [](const SqliteError& error) {
    return std::unexpected(internal(fmt::format("Failed to migrate hostname: {}", error.text())));
  };
  auto stmt = conn.prepare(
      "UPDATE buckets SET hostname = ?1 WHERE hostname = 'unknown' OR hostname = 'Unknown'");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(hostname)); !b) return fail(b.error());
  auto changed = stmt->execute();
  if (!changed) return fail(changed.error());
  if (*changed > 0) {
    datastore_log().info("Migrated hostname for {} bucket(s)", *changed);
    // The update goes straight to the table, so the cached buckets are read again to pick up the
    // new host name. An error here is returned even though the rows have already changed.
    if (auto loaded = get_stored_buckets(conn); !loaded) return std::unexpected(loaded.error());
  } else {
    datastore_log().info("No buckets with hostname 'unknown'/'Unknown' found; nothing to migrate");
  }
  return *changed;
}

// Deletes rows that match both the bucket and the id. An id that is unknown or belongs to another
// bucket therefore deletes nothing and is not an error. Afterwards the bucket's cached start and
// end are computed afresh from the remaining rows.
std::expected<void, DatastoreError> DatastoreInstance::delete_events_by_id(
    SqliteConnection& conn, const std::string& bucket_id, const std::vector<int64_t>& event_ids,
    LastHeartbeatCache& last_heartbeat_cache) {
  auto bucket = get_bucket(bucket_id);
  if (!bucket) return std::unexpected(bucket.error());
  const int64_t bid = *bucket->bid;
  auto stmt = conn.prepare_cached("DELETE FROM events\nWHERE bucketrow = ?1 AND id = ?2");
  if (!stmt) return std::unexpected(internal(stmt.error().text()));
  // Whatever happens below, the cached last event may be one of the deleted rows.
  last_heartbeat_cache.erase(bucket_id);
  for (int64_t event_id : event_ids) {
    // One prepared statement serves the whole list; both parameters are bound again for each id.
    std::expected<int64_t, SqliteError> done = [&]() -> std::expected<int64_t, SqliteError> {
      if (auto b = stmt->bind(1, bid); !b) return std::unexpected(b.error());
      if (auto b = stmt->bind(2, event_id); !b) return std::unexpected(b.error());
      return stmt->execute();
    }();
    if (!done) {
      return std::unexpected(
          internal(fmt::format("Failed to delete event with id {} in bucket {}: {}", event_id,
                               bucket_id, done.error().debug_string())));
    }
  }

  // An aggregate without GROUP BY yields one row even when no event is left, with NULL in both
  // columns. That is why a missing row is treated as an error further down, while NULL is a normal
  // result.
  auto bounds =
      conn.prepare_cached("SELECT min(starttime), max(endtime) FROM events WHERE bucketrow = ?1");
  if (!bounds) {
    return std::unexpected(internal(fmt::format(
        "Failed to prepare refresh_bucket_bounds SQL statement: {}", bounds.error().text())));
  }
  auto query_failed = [](const SqliteError& error) {
    return std::unexpected(internal(fmt::format(
        "Failed to query refresh_bucket_bounds SQL statement: {}", error.debug_string())));
  };
  if (auto b = bounds->bind(1, bid); !b) return query_failed(b.error());
  auto row = bounds->step();
  if (!row) return query_failed(row.error());
  if (!*row) return query_failed(SqliteError::no_rows());
  auto start = bounds->get_optional_int64(0);
  if (!start) return query_failed(start.error());
  auto end = bounds->get_optional_int64(1);
  if (!end) return query_failed(end.error());
  models::Bucket updated = std::move(*bucket);
  // The first star unwraps the read result, the second the nullable column. For an emptied bucket
  // both bounds become unset.
  updated.metadata.start = *start ? std::optional(datetime_from_nanos(**start)) : std::nullopt;
  updated.metadata.end = *end ? std::optional(datetime_from_nanos(**end)) : std::nullopt;
  bucket_cache_.insert_or_assign(bucket_id, std::move(updated));
  return {};
}

}  // namespace zv::datastore
