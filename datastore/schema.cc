/*
 * Brings a SQLite database up to the supported schema version and repairs event ids that have
 * grown past the allowed maximum. The version stored in user_version selects where a chain of
 * upgrade steps begins, and every step writes its new version in the same transaction as its
 * changes, so an interrupted upgrade resumes at the step that did not land. A new database walks
 * the same chain from the start. The id repair reads tables that the first step creates, so the
 * schema has to be in place before it runs.
 */
#include "datastore/schema.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "datastore/datastore_instance.h"
#include "datastore/free_event_ids.h"
#include "datastore/sql_log.h"
#include "models/event.h"

namespace zv::datastore {

namespace {

// These are the columns of version 1 only. The `data` column arrives in to_v2, and adding it here
// would make that step's ALTER TABLE fail on a new database with a duplicate column.
constexpr const char* kCreateBuckets =
    "CREATE TABLE IF NOT EXISTS buckets (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT UNIQUE NOT NULL,\n"
    "    type TEXT NOT NULL,\n"
    "    client TEXT NOT NULL,\n"
    "    hostname TEXT NOT NULL,\n"
    "    created TEXT NOT NULL\n"
    ")";

// AUTOINCREMENT makes SQLite keep the highest id ever used in sqlite_sequence and pick new ids
// above it, even after rows are deleted. repair_event_ids works on that counter.
constexpr const char* kCreateEvents =
    "CREATE TABLE IF NOT EXISTS events (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    bucketrow INTEGER NOT NULL,\n"
    "    starttime INTEGER NOT NULL,\n"
    "    endtime INTEGER NOT NULL,\n"
    "    data TEXT NOT NULL,\n"
    "    FOREIGN KEY (bucketrow) REFERENCES buckets(id)\n"
    ")";

// There is no IF NOT EXISTS, so a second run fails. The step therefore depends on the table and
// version 4 being committed together.
constexpr const char* kCreateKeyValue =
    "CREATE TABLE key_value (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT,\n"
    "    last_modified NUMBER NOT NULL\n"
    ");";

// The composite index begins with bucketrow, so it also serves the plain bucket lookups of the
// dropped index. Setting user_version before COMMIT ties the version to the index change.
constexpr const char* kV5Batch =
    "BEGIN EXCLUSIVE TRANSACTION;\n"
    "DROP INDEX IF EXISTS events_bucketrow_index;\n"
    "DROP INDEX IF EXISTS events_starttime_index;\n"
    "DROP INDEX IF EXISTS events_endtime_index;\n"
    "CREATE INDEX IF NOT EXISTS events_bucketrow_starttime_endtime_index\n"
    "ON events(bucketrow, starttime DESC, endtime);\n"
    "PRAGMA user_version = 5;\n"
    "COMMIT;";

// Keeps the version 5 index and adds one that orders a bucket's events by endtime first, for
// ranges near the bucket's end.
constexpr const char* kV6Batch =
    "BEGIN EXCLUSIVE TRANSACTION;\n"
    "CREATE INDEX IF NOT EXISTS events_bucketrow_endtime_starttime_index\n"
    "ON events(bucketrow, endtime, starttime DESC);\n"
    "PRAGMA user_version = 6;\n"
    "COMMIT;";

// A failed step ends the store with the step's own message; the engine's reason goes to the log.
DatastoreError step_failure(std::string_view message, const SqliteError& error) {
  datastore_log().error("{}: {}", message, error.text());
  return DatastoreError::internal_error(std::string(message));
}

// Runs one statement of a step; on failure the step's message with the engine's text.
std::expected<void, DatastoreError> run(SqliteConnection& conn, std::string_view sql,
                                        std::string_view message) {
  if (auto done = conn.execute(sql); !done)
    return std::unexpected(step_failure(message, done.error()));
  return {};
}

// The version pragma of the steps to versions 1 to 4. The texts are fixed.
std::expected<void, DatastoreError> set_version(SqliteConnection& conn, int version) {
  static constexpr const char* kSetVersion[] = {
      "PRAGMA user_version = 0", "PRAGMA user_version = 1", "PRAGMA user_version = 2",
      "PRAGMA user_version = 3", "PRAGMA user_version = 4"};
  return run(conn, kSetVersion[version], "Failed to update database version!");
}

// The IF NOT EXISTS clauses let this step pass over tables and indexes that are already there
// while the version still reads 0. The three events indexes made here live only until to_v5 drops
// them.
std::expected<void, DatastoreError> to_v1(SqliteConnection& conn) {
  if (auto r = run(conn, kCreateBuckets, "Failed to create buckets table"); !r) return r;
  if (auto r = run(conn, "CREATE INDEX IF NOT EXISTS bucket_id_index ON buckets(id)",
                   "Failed to create buckets index");
      !r) {
    return r;
  }
  if (auto r = run(conn, kCreateEvents, "Failed to create events table"); !r) return r;
  if (auto r = run(conn, "CREATE INDEX IF NOT EXISTS events_bucketrow_index ON events(bucketrow)",
                   "Failed to create events_bucketrow index");
      !r) {
    return r;
  }
  if (auto r = run(conn, "CREATE INDEX IF NOT EXISTS events_starttime_index ON events(starttime)",
                   "Failed to create events_starttime index");
      !r) {
    return r;
  }
  if (auto r = run(conn, "CREATE INDEX IF NOT EXISTS events_endtime_index ON events(endtime)",
                   "Failed to create events_endtime index");
      !r) {
    return r;
  }
  return set_version(conn, 1);
}

std::expected<void, DatastoreError> to_v2(SqliteConnection& conn) {
  datastore_log().info("Upgrading database to v2, adding data field to buckets");
  if (auto r = run(conn, "ALTER TABLE buckets ADD COLUMN data TEXT DEFAULT '{}';",
                   "Failed to upgrade database when adding data field to buckets");
      !r) {
    return r;
  }
  return set_version(conn, 2);
}

// The old column stays in the table as data_deprecated and its values are not copied, so every
// existing bucket starts with '{}' in the new column. The rename must come first to free the name
// `data`.
std::expected<void, DatastoreError> to_v3(SqliteConnection& conn) {
  datastore_log().info("Upgrading database to v3, replacing the broken data field for buckets");
  if (auto done = conn.execute("ALTER TABLE buckets RENAME COLUMN data TO data_deprecated;");
      !done) {
    return std::unexpected(
        DatastoreError::internal_error(fmt::format("Unexpected error: {}", done.error().text())));
  }
  // SQLite accepts a NOT NULL column on an existing table only with a default that is not NULL.
  if (auto r = run(conn, "ALTER TABLE buckets ADD COLUMN data TEXT NOT NULL DEFAULT '{}';",
                   "Failed to upgrade database when adding new data field to buckets");
      !r) {
    return r;
  }
  return set_version(conn, 3);
}

std::expected<void, DatastoreError> to_v4(SqliteConnection& conn) {
  datastore_log().info("Upgrading database to v4, adding table for key-value storage");
  if (auto r = run(conn, kCreateKeyValue, "Failed to upgrade db and add key-value storage table");
      !r) {
    return r;
  }
  return set_version(conn, 4);
}

// The batches carry their own transaction; a failure must not leave it open.
std::expected<void, DatastoreError> run_batch(SqliteConnection& conn, const char* batch,
                                              std::string_view message) {
  if (auto done = conn.execute_batch(batch); !done) {
    // Some errors, such as a full disk, can make SQLite roll back by itself, and a further
    // ROLLBACK would then fail. Autocommit being off shows that the transaction is still open. The
    // result is dropped so that the batch's own error is the one reported.
    if (!conn.is_autocommit()) (void)conn.execute("ROLLBACK");
    return std::unexpected(step_failure(message, done.error()));
  }
  return {};
}

std::expected<void, DatastoreError> to_v5(SqliteConnection& conn) {
  datastore_log().info(
      "Upgrading database to v5, replacing single-column events indexes with a composite index");
  return run_batch(conn, kV5Batch, "Failed to run v5 migration transaction");
}

std::expected<void, DatastoreError> to_v6(SqliteConnection& conn) {
  return run_batch(conn, kV6Batch, "Failed to run v6 migration transaction");
}

// Runs one of the steps to versions 1 to 4, whose statements and version pragma would otherwise
// land one by one: a step cut short (a failed statement, a crash, a full disk) would then leave
// part of its work behind under the old version, and the same step could never run again (its
// column or table would already exist), so the database could not be opened any more. Inside one
// transaction the step lands whole or not at all.
std::expected<void, DatastoreError> run_step(
    SqliteConnection& conn, std::expected<void, DatastoreError> (*step)(SqliteConnection&)) {
  // Taking the exclusive lock up front keeps other connections from writing between the step's
  // statements.
  if (auto begun = conn.execute("BEGIN EXCLUSIVE TRANSACTION"); !begun) {
    return std::unexpected(step_failure("Failed to update database version!", begun.error()));
  }
  auto done = step(conn);
  if (done) {
    auto committed = conn.execute("COMMIT");
    if (committed) return {};
    // A COMMIT can fail and leave the transaction open, for instance when the database is busy, so
    // this case falls through to the same rollback as a failed step.
    done = std::unexpected(step_failure("Failed to update database version!", committed.error()));
  }
  if (!conn.is_autocommit()) (void)conn.execute("ROLLBACK");
  return done;
}

}  // namespace

// Returns true when the database had no schema before this call, and false when it already had a
// version. With `migrate` off nothing is written, and any version other than kDatabaseVersion is
// an error.
std::expected<bool, DatastoreError> prepare_schema(SqliteConnection& conn, bool migrate) {
  auto read = conn.pragma_int("user_version");
  if (!read) {
    return std::unexpected(DatastoreError::internal_error(
        fmt::format("Failed to read user_version: {}", read.error().text())));
  }
  // SQLite stores user_version as a signed 32-bit number, so it can be negative; such values are
  // treated like 0.
  const int64_t version = static_cast<int32_t>(*read);

  if (!migrate) {
    if (version <= 0) {
      return std::unexpected(DatastoreError::uninitialized(
          "Tried to open an uninitialized datastore with migration disabled"));
    }
    if (version != kDatabaseVersion) {
      return std::unexpected(DatastoreError::old_db_version(
          fmt::format("Tried to open an database with an incompatible database version!\n"
                      "                Database has version {} while the supported version is {}",
                      version, kDatabaseVersion)));
    }
    return false;
  }

  using Step = std::expected<void, DatastoreError> (*)(SqliteConnection&);
  static constexpr Step kSteps[] = {to_v1, to_v2, to_v3, to_v4, to_v5, to_v6};
  // The step to version n sits at kSteps[n - 1]. A database at version 3 runs targets 4, 5 and 6,
  // that is kSteps[3] to kSteps[5]. kDatabaseVersion must not exceed the number of entries, so
  // raising it needs a new step as well.
  for (int64_t target = version <= 0 ? 1 : version + 1; target <= kDatabaseVersion; ++target) {
    // The steps to versions 5 and 6 carry their own transaction.
    auto done = target <= 4 ? run_step(conn, kSteps[target - 1]) : kSteps[target - 1](conn);
    // Steps that already committed stay in place, and the next call continues after the last of
    // them.
    if (!done) return std::unexpected(done.error());
  }
  return version <= 0;
}

namespace {

// One integer of a query that gives at most one row; `fallback` when it gives none or NULL.
std::expected<int64_t, SqliteError> query_int(SqliteConnection& conn, const char* sql,
                                              int64_t fallback) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // The two fallback cases differ: sqlite_sequence has no row for a table that never had an
  // insert, while max(id) over an empty table gives one row holding NULL.
  if (!*row) return fallback;
  auto value = stmt->get_optional_int64(0);
  if (!value) return std::unexpected(value.error());
  return value->value_or(fallback);
}

// Gives each event above kMaxEventId a free id, then resets the counter, and returns the number of
// events moved. It opens no transaction itself; the caller must hold one, since an error midway
// leaves some rows already moved.
std::expected<int64_t, SqliteError> move_event_ids(SqliteConnection& conn) {
  auto free_ids = FreeEventIds::start(conn);
  if (!free_ids) return std::unexpected(free_ids.error());
  // The ids are collected before any update, because changing the key that a running SELECT walks
  // could make it skip rows or meet them twice. The inner block ends that statement first.
  std::vector<int64_t> high;
  {
    auto stmt = conn.prepare("SELECT id FROM events WHERE id > ?1 ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, models::kMaxEventId); !b) return std::unexpected(b.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto id = stmt->get_int64(0);
      if (!id) return std::unexpected(id.error());
      high.push_back(*id);
    }
  }
  auto move = conn.prepare("UPDATE events SET id = ?1 WHERE id = ?2");
  if (!move) return std::unexpected(move.error());
  for (int64_t old_id : high) {
    auto free_id = free_ids->next(conn);
    if (!free_id) return std::unexpected(free_id.error());
    // Running out of ids is reported with SQLITE_FULL, the code SQLite itself gives when
    // AUTOINCREMENT has no id left.
    if (!*free_id)
      return std::unexpected(SqliteError{SQLITE_FULL, SQLITE_FULL, "no event id is left"});
    if (auto b = move->bind(1, **free_id); !b) return std::unexpected(b.error());
    if (auto b = move->bind(2, old_id); !b) return std::unexpected(b.error());
    if (auto done = move->execute(); !done) return std::unexpected(done.error());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    move->reset();
  }
  // Updating ids does not lower sqlite_sequence. Left alone, the old counter would push the next
  // insert above the limit again. highest_taken() is read only after the last id has been handed
  // out.
  auto counter = conn.prepare("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'events'");
  if (!counter) return std::unexpected(counter.error());
  if (auto b = counter->bind(1, free_ids->highest_taken()); !b) {
    return std::unexpected(b.error());
  }
  if (auto done = counter->execute(); !done) return std::unexpected(done.error());
  return static_cast<int64_t>(high.size());
}

}  // namespace

std::expected<int64_t, DatastoreError> repair_event_ids(SqliteConnection& conn) {
  auto failed = [](const SqliteError& error) {
    return DatastoreError::internal_error(
        fmt::format("Failed to repair the event id counter: {}", error.text()));
  };
  auto counter = query_int(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'events'", 0);
  if (!counter) return std::unexpected(failed(counter.error()));
  auto highest = query_int(conn, "SELECT max(id) FROM events", 0);
  if (!highest) return std::unexpected(failed(highest.error()));
  // Both values are checked because the counter can be too high after the high events themselves
  // were deleted. In that case no row moves, only the counter is rewritten, and the result is 0
  // just as when nothing was wrong.
  if (*counter <= models::kMaxEventId && *highest <= models::kMaxEventId) return 0;

  if (auto begun = conn.execute("BEGIN EXCLUSIVE TRANSACTION"); !begun) {
    return std::unexpected(failed(begun.error()));
  }
  auto moved = move_event_ids(conn);
  if (moved) {
    // A failed COMMIT is stored in `moved`, so it takes the same rollback and error path as a
    // failed move.
    if (auto committed = conn.execute("COMMIT"); !committed)
      moved = std::unexpected(committed.error());
  }
  if (!moved) {
    if (!conn.is_autocommit()) (void)conn.execute("ROLLBACK");
    return std::unexpected(failed(moved.error()));
  }
  datastore_log().warn(
      "Repaired the event id counter: {} events with ids above {} got new ids below it", *moved,
      models::kMaxEventId);
  return *moved;
}

}  // namespace zv::datastore
