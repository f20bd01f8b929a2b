/*
 * Copies the buckets and events of an older database file into a newly created store.
 * run_legacy_import is the guarded entry: it acts once on a fresh store, logs the result and turns
 * it into an outcome. The work is done by import_legacy_database, which reads all bucket rows
 * first and then, bucket by bucket, creates it in the store, reads its events from the old file
 * and inserts them. An event whose data is not a JSON object is skipped with a warning, while
 * other read errors end the import.
 */
#include "datastore/legacy_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "datastore/datastore_error.h"
#include "datastore/sql_log.h"
#include "datastore/time_encoding.h"
#include "models/datetime.h"
#include "models/json.h"
#include "platform/folders.h"
#include "platform/log.h"

namespace zv::datastore {

namespace {

// legacy_bucket_from_row reads these columns by position, 0 to 5, so the order here and there must
// change together.
constexpr const char* kLegacyBuckets =
    "SELECT key, id, type, client, hostname, created FROM bucketmodel";
// bucket_id is matched with the numeric key of bucketmodel, not with its text id.
constexpr const char* kLegacyEvents =
    "\n                SELECT timestamp, duration, datastr"
    "\n                FROM eventmodel"
    "\n                WHERE bucket_id = ?1"
    "\n                ORDER BY timestamp DESC"
    "\n            ;";

spdlog::logger& import_log() {
  static const std::shared_ptr<spdlog::logger> logger =
      platform::logger("zv_datastore::legacy_import::import");
  return *logger;
}

// The key links a bucket to its events within the old file and has no meaning in the new store, so
// it is kept beside the bucket and not written into its bid.
struct LegacyBucket {
  std::optional<int64_t> key;
  models::Bucket bucket;
};

// These three helpers set the error kind: a statement that could not be prepared, a query that
// could not be set up, and everything else that stops the import.
LegacyImportError prepare_error(const SqliteError& error) {
  return {LegacyImportError::Kind::SQLPrepareError, error.text()};
}
LegacyImportError map_error(std::string text) {
  return {LegacyImportError::Kind::SQLMapError, std::move(text)};
}
LegacyImportError import_error(std::string text) {
  return {LegacyImportError::Kind::ImportError, std::move(text)};
}

std::string optional_datetime_dump(const std::optional<models::DateTime>& t) {
  return t ? fmt::format("Some({})", models::datetime_to_json_text(*t)) : "None";
}

// Every field of a bucket, named, for the import's progress lines.
std::string bucket_dump(const models::Bucket& b) {
  // Doubled braces are how fmt writes a literal brace. Events are shown as present or absent, not
  // listed.
  return fmt::format(
      "Bucket {{ bid: {}, id: {}, type: {}, client: {}, hostname: {}, created: {}, data: {}, "
      "metadata: BucketMetadata {{ start: {}, end: {} }}, events: {}, last_updated: {} }}",
      b.bid ? fmt::format("Some({})", *b.bid) : "None", debug_quote(b.id), debug_quote(b.type),
      debug_quote(b.client), debug_quote(b.hostname), optional_datetime_dump(b.created),
      models::json_to_string(b.data), optional_datetime_dump(b.metadata.start),
      optional_datetime_dump(b.metadata.end), b.events ? "Some(..)" : "None",
      optional_datetime_dump(b.last_updated));
}

// Returns plain text as its error, to which the caller adds the context. The first column that
// cannot be read ends the row, and the bucket's text fields are filled once all the columns have
// been read.
std::expected<LegacyBucket, std::string> legacy_bucket_from_row(const SqliteStatement& row) {
  LegacyBucket legacy;
  auto key = row.get_optional_int64(0);
  if (!key) return std::unexpected(key.error().debug_string());
  legacy.key = *key;
  auto id = row.get_text(1);
  if (!id) return std::unexpected(id.error().debug_string());
  auto type = row.get_text(2);
  if (!type) return std::unexpected(type.error().debug_string());
  auto client = row.get_text(3);
  if (!client) return std::unexpected(client.error().debug_string());
  auto hostname = row.get_text(4);
  if (!hostname) return std::unexpected(hostname.error().debug_string());
  auto created = row.get_optional_text(5);
  if (!created) return std::unexpected(created.error().debug_string());
  legacy.bucket.id = std::move(*id);
  legacy.bucket.type = std::move(*type);
  legacy.bucket.client = std::move(*client);
  legacy.bucket.hostname = std::move(*hostname);
  // A NULL creation time is accepted and leaves the field unset, whereas a text that cannot be
  // parsed is an error.
  if (*created) {
    legacy.bucket.created = created_from_text(**created);
    if (!legacy.bucket.created) {
      return std::unexpected(fmt::format("Failed to parse created time '{}'", **created));
    }
  }
  return legacy;
}

// The events of one legacy bucket, newest first, as the store will keep them.
std::expected<std::vector<models::Event>, LegacyImportError> read_legacy_events(
    SqliteConnection& legacy_db, int64_t key) {
  auto stmt = legacy_db.prepare(kLegacyEvents);
  if (!stmt) return std::unexpected(prepare_error(stmt.error()));
  if (auto b = stmt->bind(1, key); !b) {
    return std::unexpected(map_error(fmt::format(
        "Failed to query get_legacy_events SQL statement: {}", b.error().debug_string())));
  }
  std::vector<models::Event> events;
  // Shared ending for failed steps and unreadable columns: it gives up the whole import, unlike
  // bad JSON further down, which costs a single event.
  auto corrupt = [&](const SqliteError& error) {
    return std::unexpected(
        import_error(fmt::format("Corrupt event in bucket {}: {}", key, error.debug_string())));
  };
  while (true) {
    auto row = stmt->step();
    if (!row) return corrupt(row.error());
    if (!*row) break;
    auto timestamp = stmt->get_text(0);
    if (!timestamp) return corrupt(timestamp.error());
    auto duration = stmt->get_double(1);
    if (!duration) return corrupt(duration.error());
    auto datastr = stmt->get_text(2);
    if (!datastr) return corrupt(datastr.error());

    std::string text = *timestamp;
    // The old text has a blank between date and time where the strict parser is given a T:
    // "2024-01-01 10:00:00+00:00" becomes "2024-01-01T10:00:00+00:00".
    std::replace(text.begin(), text.end(), ' ', 'T');
    auto start = models::datetime_parse_strict(text);
    if (!start) {
      return std::unexpected(
          import_error(fmt::format("Timestamp string {}: {}", text, start.error().text())));
    }
    auto data = models::parse_json(*datastr);
    // Valid JSON of another shape, such as [1,2], is skipped as well, because an event's data has
    // to be an object; the reason logged tells the two cases apart.
    if (!data || !data->is_object()) {
      std::string why = data ? "invalid type: data is not a JSON object" : data.error().text();
      import_log().warn("Unable to parse JSON data in event from bucket {}\n{}\n{}", key, why,
                        *datastr);
      continue;
    }
    models::Event event;
    event.timestamp = *start;
    // The old column holds seconds as a floating-point number, so 1.5 stands for one and a half
    // seconds. The event gets no id here.
    event.duration = models::duration_from_seconds(*duration);
    event.data = std::move(*data);
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

std::string to_string(const LegacyImportError& error) {
  // The starting value already covers ImportError, so that case just leaves the switch.
  std::string_view name = "ImportError";
  switch (error.kind) {
    case LegacyImportError::Kind::SQLPrepareError:
      name = "SQLPrepareError";
      break;
    case LegacyImportError::Kind::SQLMapError:
      name = "SQLMapError";
      break;
    case LegacyImportError::Kind::ImportError:
      break;
  }
  return fmt::format("{}({})", name, debug_quote(error.text()));
}

// Builds the path without checking that the file exists; none means that the platform gave no data
// directory.
std::optional<std::filesystem::path> legacy_database_path() {
  auto data = platform::data_base_dir();
  if (!data) return std::nullopt;
  return *data / "zorvek" / "zv-server" / "peewee-sqlite.v2.db";
}

LegacyImportOutcome run_legacy_import(DatastoreInstance& instance, SqliteConnection& conn) {
  if (!instance.fresh_database()) return LegacyImportOutcome::NothingToDo;
  // Cleared before the import starts, so a failed import is not tried again by a later call on the
  // same instance.
  instance.clear_fresh_database();
  auto imported = import_legacy_database(instance, conn);
  if (!imported) {
    datastore_log().warn("Failed to import legacy database: {}", to_string(imported.error()));
    return LegacyImportOutcome::Failed;
  }
  datastore_log().info("Successfully imported legacy database");
  // Runs after the data has been copied. A failure here is reported as a failed import too,
  // wrapped as an ImportError so that both warnings have the same form.
  if (auto loaded = instance.get_stored_buckets(conn); !loaded) {
    datastore_log().warn("Failed to import legacy database: {}",
                         to_string(import_error(to_string(loaded.error()))));
    return LegacyImportOutcome::Failed;
  }
  return LegacyImportOutcome::Done;
}

// Expects a store without buckets, as the count at the end shows. No transaction is opened or
// rolled back here, so what happens to buckets stored before an error is up to the caller.
std::expected<void, LegacyImportError> import_legacy_database(DatastoreInstance& instance,
                                                              SqliteConnection& conn) {
  auto path = legacy_database_path();
  if (!path) return std::unexpected(import_error("Unable to read user data dir"));
  std::error_code ec;
  // The overload with an error code does not throw for a file system error. A path whose status
  // cannot be read is treated like a missing file.
  std::filesystem::file_status status = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(status)) {
    import_log().info("Did not find an old database, skipping legacy import");
    // A missing file is a success, not an error, so run_legacy_import goes on to its success path.
    return {};
  }
  import_log().info("Importing legacy DB");
  // The old file is only read: opened read-only, never created.
  auto legacy_db = SqliteConnection::open(path->string(), SqliteConnection::kOpenReadOnly);
  if (!legacy_db) return std::unexpected(import_error("Unable to open corrupt legacy db file"));

  // Filled completely before the first bucket is created, so an unreadable bucket row ends the
  // import with the new store untouched. The inner block also finishes this statement before the
  // event queries start on the same connection.
  std::vector<LegacyBucket> buckets;
  {
    auto stmt = legacy_db->prepare(kLegacyBuckets);
    if (!stmt) return std::unexpected(prepare_error(stmt.error()));
    if (stmt->parameter_count() != 0) {
      return std::unexpected(map_error(
          "Failed to query get_legacy_buckets SQL statement: the statement asks for parameters"));
    }
    while (true) {
      auto row = stmt->step();
      if (!row) {
        return std::unexpected(import_error(
            fmt::format("Failed to read legacy buckets: {}", row.error().debug_string())));
      }
      if (!*row) break;
      auto bucket = legacy_bucket_from_row(*stmt);
      if (!bucket) {
        return std::unexpected(
            import_error(fmt::format("Failed to read legacy bucket: {}", bucket.error())));
      }
      buckets.push_back(std::move(*bucket));
    }
  }

  for (LegacyBucket& legacy : buckets) {
    std::fputs(fmt::format("Importing legacy bucket: {}\n", bucket_dump(legacy.bucket)).c_str(),
               stdout);
    std::string id = legacy.bucket.id;
    if (auto created = instance.create_bucket(conn, legacy.bucket); !created) {
      return std::unexpected(import_error(
          fmt::format("Failed to create bucket '{}': {}", id, to_string(created.error()))));
    }
    // Without a key there is nothing to match eventmodel.bucket_id against, so the events could
    // not be found.
    if (!legacy.key) {
      return std::unexpected(import_error(fmt::format("Legacy bucket '{}' has no key", id)));
    }
    auto events = read_legacy_events(*legacy_db, *legacy.key);
    if (!events) return std::unexpected(events.error());
    // The count has to be printed before the next statement, which moves the events away.
    std::fputs(fmt::format("Importing {} events for {}\n", events->size(), id).c_str(), stdout);
    if (auto stored = instance.insert_events(conn, id, std::move(*events)); !stored) {
      return std::unexpected(import_error(fmt::format("Failed to insert events to bucket '{}': {}",
                                                      id, to_string(stored.error()))));
    }
  }
  // The cache should hold exactly the imported buckets. If the store already had one and two were
  // imported, 3 against 2 is reported as an error.
  if (instance.bucket_cache().size() != buckets.size()) {
    return std::unexpected(
        import_error(fmt::format("The store holds {} buckets after importing {} legacy buckets",
                                 instance.bucket_cache().size(), buckets.size())));
  }
  return {};
}

}  // namespace zv::datastore
