// Opening a database for use (schema steps, then the bucket cache) and the bucket cache itself.
#include "datastore/datastore_instance.h"

#include <fmt/format.h>

#include "datastore/schema.h"
#include "datastore/time_encoding.h"
#include "models/json.h"

namespace zv::datastore {

namespace {

// The outer join keeps buckets that have no events; their min and max come back NULL. Column order
// matters, because bucket_from_row reads by position, 0 to 8.
constexpr const char* kGetStoredBuckets =
    "SELECT  buckets.id, buckets.name, buckets.type, buckets.client,\n"
    "buckets.hostname, buckets.created,\n"
    "min(events.starttime), max(events.endtime),\n"
    "buckets.data\n"
    "FROM buckets\n"
    "LEFT OUTER JOIN events ON buckets.id = events.bucketrow\n"
    "GROUP BY buckets.id\n"
    ";";

// One row of kGetStoredBuckets as a bucket, or the row's error.
std::expected<models::Bucket, std::string> bucket_from_row(const SqliteStatement& row) {
  // The statement must stand on a row. The first column that cannot be read ends the conversion
  // with that column's error.
  models::Bucket bucket;
  auto bid = row.get_int64(0);
  if (!bid) return std::unexpected(bid.error().debug_string());
  bucket.bid = *bid;
  auto name = row.get_text(1);
  if (!name) return std::unexpected(name.error().debug_string());
  bucket.id = std::move(*name);
  auto type = row.get_text(2);
  if (!type) return std::unexpected(type.error().debug_string());
  bucket.type = std::move(*type);
  auto client = row.get_text(3);
  if (!client) return std::unexpected(client.error().debug_string());
  bucket.client = std::move(*client);
  auto hostname = row.get_text(4);
  if (!hostname) return std::unexpected(hostname.error().debug_string());
  bucket.hostname = std::move(*hostname);
  auto created = row.get_text_view(5);
  if (!created) return std::unexpected(created.error().debug_string());
  bucket.created = created_from_text(*created);
  if (!bucket.created) {
    return std::unexpected(fmt::format("Failed to parse created time '{}'", *created));
  }
  auto start = row.get_optional_int64(6);
  if (!start) return std::unexpected(start.error().debug_string());
  auto end = row.get_optional_int64(7);
  if (!end) return std::unexpected(end.error().debug_string());
  // A NULL bound stays unset, which widen_bounds later takes as "no events yet".
  if (*start) bucket.metadata.start = datetime_from_nanos(**start);
  if (*end) bucket.metadata.end = datetime_from_nanos(**end);
  auto data_text = row.get_text_view(8);
  if (!data_text) return std::unexpected(data_text.error().debug_string());
  auto data = models::parse_json(*data_text);
  if (!data) return std::unexpected("Failed to parse data to JSON: " + data.error().text());
  // Well-formed JSON of another type, such as [1], is refused too.
  if (!data->is_object()) {
    return std::unexpected(std::string("Failed to parse data to JSON: data is not an object"));
  }
  bucket.data = std::move(*data);
  return bucket;
}

}  // namespace

// The cache is loaded last, so it reflects what the schema steps and the repair left in the
// tables. A failure in any step returns its error and no instance.
std::expected<DatastoreInstance, DatastoreError> DatastoreInstance::create(SqliteConnection& conn,
                                                                           bool migrate) {
  auto fresh = prepare_schema(conn, migrate);
  if (!fresh) return std::unexpected(fresh.error());
  if (migrate) {
    if (auto repaired = repair_event_ids(conn); !repaired) return std::unexpected(repaired.error());
  }
  DatastoreInstance instance(*fresh);
  if (auto loaded = instance.get_stored_buckets(conn); !loaded) {
    return std::unexpected(loaded.error());
  }
  return instance;
}

// Answered from the cache without SQL. The caller gets a copy, so editing it does not change the
// cache.
std::expected<models::Bucket, DatastoreError> DatastoreInstance::get_bucket(
    const std::string& bucket_id) const {
  auto it = bucket_cache_.find(bucket_id);
  if (it == bucket_cache_.end()) return std::unexpected(DatastoreError::no_such_bucket(bucket_id));
  return it->second;
}

models::BucketMap DatastoreInstance::get_buckets() const { return bucket_cache_; }

// Rows are gathered in a local map that replaces the cache only after the last one, so a failure
// midway leaves the previous cache intact.
std::expected<void, DatastoreError> DatastoreInstance::get_stored_buckets(SqliteConnection& conn) {
  auto stmt = conn.prepare_cached(kGetStoredBuckets);
  if (!stmt) {
    return std::unexpected(DatastoreError::internal_error(fmt::format(
        "Failed to prepare get_stored_buckets SQL statement: {}", stmt.error().text())));
  }
  std::unordered_map<std::string, models::Bucket> buckets;
  while (true) {
    auto row = stmt->step();
    // Three outcomes share this value: a parsed row, a step error, or at the end of the rows an
    // empty placeholder bucket. The break below must come before the bucket is used, or the
    // placeholder would be stored under an empty id.
    std::expected<models::Bucket, std::string> bucket =
        row ? (*row ? bucket_from_row(*stmt) : std::expected<models::Bucket, std::string>{})
            : std::unexpected(row.error().debug_string());
    if (row && !*row) break;
    if (!bucket) {
      return std::unexpected(DatastoreError::internal_error(fmt::format(
          "Failed to parse bucket from SQLite, database is corrupt! {}", bucket.error())));
    }
    // The key is copied first because the bucket, id included, is then moved into the map.
    std::string id = bucket->id;
    buckets.insert_or_assign(std::move(id), std::move(*bucket));
  }
  bucket_cache_ = std::move(buckets);
  return {};
}

// Bounds only grow here, and an equal bound counts as unchanged. With bounds 10:00 to 11:00, an
// event at 10:30 lasting 45 minutes leaves the start, moves the end to 11:15 and returns true.
bool DatastoreInstance::widen_bounds(models::Bucket& bucket, const models::Event& event) {
  bool changed = false;
  if (!bucket.metadata.start || *bucket.metadata.start > event.timestamp) {
    bucket.metadata.start = event.timestamp;
    changed = true;
  }
  models::DateTime end = models::event_end_time(event);
  if (!bucket.metadata.end || *bucket.metadata.end < end) {
    bucket.metadata.end = end;
    changed = true;
  }
  return changed;
}

// Updates the caller's bucket first, then the cache; an event inside the known bounds touches
// neither.
void DatastoreInstance::extend_bucket_bounds(models::Bucket& bucket, const models::Event& event) {
  if (!widen_bounds(bucket, event)) return;
  // Only the bounds change, so the cached entry is updated in place.
  auto it = bucket_cache_.find(bucket.id);
  if (it != bucket_cache_.end()) {
    // The caller's metadata replaces the cached one whole, so the bucket passed in must carry the
    // current bounds: an older copy could narrow them.
    it->second.metadata = bucket.metadata;
  } else {
    bucket_cache_.emplace(bucket.id, bucket);
  }
}

}  // namespace zv::datastore
