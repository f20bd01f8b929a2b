/*
 * Turns the cached buckets and their stored events into one JSON document, pushed piece by piece
 * into a sink. The entry point refuses an unknown id before the first byte; write_document then
 * walks the bucket cache, and write_events steps one query for each bucket it writes. Bucket
 * fields come from the instance's cache and events from the connection, so both must belong to the
 * same store. The first error ends the walk and goes back up to the entry point, which puts the
 * common prefix in front of its text.
 */
#include "datastore/export.h"

#include <fmt/format.h>

#include <limits>

#include "datastore/event_row.h"
#include "models/json.h"
#include "models/json_forms.h"
#include "platform/log.h"

namespace zv::datastore {

namespace {

// INDEXED BY makes the prepare fail when that index is missing, rather than letting SQLite pick
// another plan. The test on endtime keeps an event that began before 1970 but reaches into it, and
// id as the last sort key fixes the order of events with equal times, so the output is repeatable.
constexpr const char* kExportEvents =
    "SELECT id, starttime, endtime, data\n"
    "             FROM events INDEXED BY events_bucketrow_starttime_endtime_index\n"
    "             WHERE bucketrow = ?1 AND endtime >= 0 AND starttime <= ?2\n"
    "             ORDER BY starttime DESC, endtime ASC, id ASC";

// As the bound on starttime this shuts out no 64-bit value; it is also the upper end of the range
// rows are cut to, with 0 as the lower end.
constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();

spdlog::logger& export_log() {
  static const std::shared_ptr<spdlog::logger> logger = platform::logger("zv_datastore::export");
  return *logger;
}

void write_optional_datetime(std::string& out, const std::optional<models::DateTime>& t) {
  if (t) {
    models::write_json_string(out, models::datetime_to_json_text(*t));
  } else {
    out += "null";
  }
}

// The bucket object without its events and closing brace: its keys in ascending byte order.
void write_bucket_head(std::string& out, const models::Bucket& bucket) {
  out += "{\"client\":";
  models::write_json_string(out, bucket.client);
  out += ",\"created\":";
  write_optional_datetime(out, bucket.created);
  out += ",\"data\":";
  models::write_json(out, bucket.data);
  out += ",\"hostname\":";
  models::write_json_string(out, bucket.hostname);
  out += ",\"id\":";
  models::write_json_string(out, bucket.id);
  out += ",\"last_updated\":";
  write_optional_datetime(out, bucket.last_updated);
  // The inner object keeps the same key order, so end comes before start.
  out += ",\"metadata\":{\"end\":";
  write_optional_datetime(out, bucket.metadata.end);
  out += ",\"start\":";
  write_optional_datetime(out, bucket.metadata.start);
  out += "},\"type\":";
  models::write_json_string(out, bucket.type);
}

DatastoreError sql_failure(const SqliteError& error) {
  return DatastoreError::internal_error(error.text());
}

// Streams one bucket's events as a JSON array, row by row.
std::expected<void, DatastoreError> write_events(SqliteConnection& conn,
                                                 const models::Bucket& bucket, ExportSink& sink) {
  auto stmt = conn.prepare_cached(kExportEvents);
  if (!stmt) return std::unexpected(sql_failure(stmt.error()));
  // The bucket must have its bid set: it is the value that events.bucketrow is matched against.
  if (auto b = stmt->bind(1, *bucket.bid); !b) return std::unexpected(sql_failure(b.error()));
  if (auto b = stmt->bind(2, kMaxNanos); !b) return std::unexpected(sql_failure(b.error()));
  if (auto w = sink.write("["); !w) return w;
  std::string chunk;
  bool first = true;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_failure(row.error()));
    if (!*row) break;
    chunk.clear();
    if (!first) chunk += ',';
    // Data stored in the export's own form is copied as it is; any other row is read and
    // written anew.
    if (!append_stored_event_json(*stmt, 0, kMaxNanos, chunk)) {
      auto event = event_from_row(*stmt, 0, kMaxNanos, true);
      if (!event) {
        export_log().warn("Corrupt event in bucket {}: {}", bucket.id, event.error().text());
        continue;
      }
      models::write_event_json(chunk, *event);
    }
    // Cleared after an event has been produced, not at the top of the loop. With a corrupt row
    // followed by A and B, the skipped row leaves it set, so the array is [A,B] with no leading
    // comma.
    first = false;
    if (auto w = sink.write(chunk); !w) return w;
  }
  return sink.write("]");
}

std::expected<void, DatastoreError> write_document(const DatastoreInstance& instance,
                                                   SqliteConnection& conn,
                                                   const std::optional<std::string>& bucket_id,
                                                   ExportSink& sink) {
  if (auto w = sink.write("{\"buckets\":{"); !w) return w;
  bool first = true;
  std::string head;
  for (const auto& [id, bucket] : instance.bucket_cache()) {
    if (bucket_id && id != *bucket_id) continue;
    head.clear();
    if (!first) head += ',';
    // Can be cleared at once here, since a bucket that passes the filter is written or the export
    // ends with an error.
    first = false;
    models::write_json_string(head, id);
    head += ':';
    write_bucket_head(head, bucket);
    head += ",\"events\":";
    if (auto w = sink.write(head); !w) return w;
    if (auto w = write_events(conn, bucket, sink); !w) return w;
    if (auto w = sink.write("}"); !w) return w;
  }
  return sink.write("}}");
}

}  // namespace

std::expected<void, DatastoreError> write_buckets_export(
    const DatastoreInstance& instance, SqliteConnection& conn,
    const std::optional<std::string>& bucket_id, ExportSink& sink) {
  // Must come before write_document, which writes its opening bytes at once and would give an
  // empty bucket map for an unknown id.
  if (bucket_id && !instance.bucket_cache().contains(*bucket_id)) {
    return std::unexpected(DatastoreError::no_such_bucket(*bucket_id));
  }
  if (auto written = write_document(instance, conn, bucket_id, sink); !written) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to write export: {}", written.error().text())));
  }
  return {};
}

}  // namespace zv::datastore
