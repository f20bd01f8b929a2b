// Opening databases of every schema version: creation, migration steps, refusals, bucket cache.
#include "datastore/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datastore/datastore_instance.h"
#include "datastore/testing/sql_test_support.h"
#include "datastore/time_encoding.h"

namespace zv::datastore {
namespace {

using testing::LogCapture;
using testing::open_file;
using testing::TempDir;

// The schema of each older version, as the programs of that time left it, with one bucket and
// one event where the tables exist.
std::string fixture_sql(int version) {
  std::string sql;
  if (version >= 1) {
    sql +=
        "CREATE TABLE buckets (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL,"
        " type TEXT NOT NULL, client TEXT NOT NULL, hostname TEXT NOT NULL,"
        " created TEXT NOT NULL);"
        "CREATE INDEX bucket_id_index ON buckets(id);"
        "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, bucketrow INTEGER NOT NULL,"
        " starttime INTEGER NOT NULL, endtime INTEGER NOT NULL, data TEXT NOT NULL,"
        " FOREIGN KEY (bucketrow) REFERENCES buckets(id));"
        "CREATE INDEX events_bucketrow_index ON events(bucketrow);"
        "CREATE INDEX events_starttime_index ON events(starttime);"
        "CREATE INDEX events_endtime_index ON events(endtime);";
  }
  if (version >= 2) sql += "ALTER TABLE buckets ADD COLUMN data TEXT DEFAULT '{}';";
  // The old column lives on under a new name beside a fresh NOT NULL one, so from here on buckets
  // has eight columns, in the order kBucketColumns expects.
  if (version >= 3) {
    sql +=
        "ALTER TABLE buckets RENAME COLUMN data TO data_deprecated;"
        "ALTER TABLE buckets ADD COLUMN data TEXT NOT NULL DEFAULT '{}';";
  }
  if (version >= 4) {
    sql +=
        "CREATE TABLE key_value (key TEXT PRIMARY KEY, value TEXT, last_modified NUMBER NOT NULL);";
  }
  if (version >= 5) {
    sql +=
        "DROP INDEX events_bucketrow_index; DROP INDEX events_starttime_index;"
        "DROP INDEX events_endtime_index;"
        "CREATE INDEX events_bucketrow_starttime_endtime_index"
        " ON events(bucketrow, starttime DESC, endtime);";
  }
  if (version >= 6) {
    sql +=
        "CREATE INDEX events_bucketrow_endtime_starttime_index"
        " ON events(bucketrow, endtime, starttime DESC);";
  }
  // The rows go in after the schema statements, so columns added by ALTER take their defaults:
  // data is '{}' from version 2 on. The event's times are in nanoseconds and stand for 1 s and 3 s
  // after the epoch.
  if (version >= 1) {
    sql +=
        "INSERT INTO buckets (name, type, client, hostname, created)"
        " VALUES ('b1', 'afk', 'c', 'h', '2024-03-05 14:07:09.250+00:00');"
        "INSERT INTO events (bucketrow, starttime, endtime, data)"
        " VALUES (1, 1000000000, 3000000000, '{\"a\":1}');";
  }
  // Exactly version 2 gets this text, which sits in the column that the step to version 3 renames
  // to data_deprecated.
  if (version == 2) sql += "UPDATE buckets SET data = '{\"old\":true}';";
  if (version >= 4) sql += "INSERT INTO key_value VALUES ('settings.x', '1', 0);";
  sql += "PRAGMA user_version = " + std::to_string(version) + ";";
  return sql;
}

// SQLite's own entries, such as the sqlite_sequence table behind AUTOINCREMENT and the automatic
// indexes behind UNIQUE and PRIMARY KEY, are filtered out, so the set holds just the names that
// the schema itself gives. A failed step throws from `value()`.
std::set<std::string> names_of(SqliteConnection& conn, const std::string& type) {
  auto stmt =
      conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, std::string_view(type)));
  std::set<std::string> names;
  while (stmt->step().value()) names.insert(stmt->get_text(0).value());
  return names;
}

std::vector<std::string> columns_of(SqliteConnection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind(1, std::string_view(table)));
  std::vector<std::string> names;
  while (stmt->step().value()) names.push_back(stmt->get_text(0).value());
  return names;
}

// What a database must hold at version 6, whichever version it started from.
const std::set<std::string> kTables = {"buckets", "events", "key_value"};
const std::set<std::string> kIndexes = {"bucket_id_index",
                                        "events_bucketrow_starttime_endtime_index",
                                        "events_bucketrow_endtime_starttime_index"};
// A vector, because the order counts: the rename keeps data_deprecated in the old column's place,
// and the new data column is appended after it.
const std::vector<std::string> kBucketColumns = {
    "id", "name", "type", "client", "hostname", "created", "data_deprecated", "data"};

// An untouched file is at version 0, so the open has to run all six steps and report the database
// as fresh.
TEST(SchemaTest, FreshDatabaseReachesTheCurrentVersion) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  auto instance = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(instance) << to_string(instance.error());
  EXPECT_TRUE(instance->fresh_database());
  EXPECT_TRUE(instance->get_buckets().empty());
  EXPECT_EQ(conn.pragma_int("user_version").value(), 6);
  EXPECT_EQ(names_of(conn, "table"), kTables);
  EXPECT_EQ(names_of(conn, "index"), kIndexes);
  EXPECT_EQ(columns_of(conn, "buckets"), kBucketColumns);
  EXPECT_EQ(columns_of(conn, "events"),
            (std::vector<std::string>{"id", "bucketrow", "starttime", "endtime", "data"}));
  EXPECT_EQ(columns_of(conn, "key_value"),
            (std::vector<std::string>{"key", "value", "last_modified"}));
}

// Each start version must end in the same schema, with log lines for just the steps that ran. From
// version 3, for example, the lines for v4 and v5 appear, while those for v2 and v3 do not.
TEST(SchemaTest, EveryOlderVersionMigratesWithItsLogLines) {
  // Entry i belongs to the step to version i + 1, hence the `step - 1` below.
  const std::vector<std::string> step_lines = {
      "",  // the step to version 1 logs nothing
      "Upgrading database to v2, adding data field to buckets",
      "Upgrading database to v3, replacing the broken data field for buckets",
      "Upgrading database to v4, adding table for key-value storage",
      "Upgrading database to v5, replacing single-column events indexes with a composite index",
      "",  // nor does the step to version 6
  };
  for (int version = 0; version <= 6; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TempDir dir;
    SqliteConnection conn = open_file(dir.file("sqlite.db"));
    ASSERT_TRUE(conn.execute_batch(fixture_sql(version)));
    // The capture must be in place before the open, since the steps log while `create` runs.
    LogCapture logs;
    auto instance = DatastoreInstance::create(conn, true);
    ASSERT_TRUE(instance) << to_string(instance.error());
    EXPECT_EQ(instance->fresh_database(), version == 0);
    EXPECT_EQ(conn.pragma_int("user_version").value(), 6);
    EXPECT_EQ(names_of(conn, "table"), kTables);
    EXPECT_EQ(names_of(conn, "index"), kIndexes);
    EXPECT_EQ(columns_of(conn, "buckets"), kBucketColumns);
    // Steps 1 and 6 are left out: they have no line, and looking for an empty text would prove
    // nothing.
    for (int step = 2; step <= 5; ++step) {
      EXPECT_EQ(logs.contains(step_lines[step - 1]), step > version) << step_lines[step - 1];
    }
    // The version 0 fixture has no tables and so no b1 to look up.
    if (version == 0) continue;
    // The rows of the old database are all there.
    auto bucket = instance->get_bucket("b1");
    ASSERT_TRUE(bucket);
    EXPECT_EQ(bucket->type, "afk");
    // This holds for version 2 as well: its {"old":true} is not carried over into the new column.
    EXPECT_EQ(bucket->data, models::Json::object());
    EXPECT_EQ(bucket->created, models::datetime_from_civil(2024, 3, 5, 14, 7, 9, 250'000'000));
    // The bucket row has no columns for these bounds; they come from its one event.
    EXPECT_EQ(bucket->metadata.start, datetime_from_nanos(1'000'000'000));
    EXPECT_EQ(bucket->metadata.end, datetime_from_nanos(3'000'000'000));
    auto events = instance->get_events(conn, "b1", std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().data, models::Json({{"a", 1}}));
    // The fixture has a stored setting only from version 4 on; older databases get the table
    // empty.
    if (version >= 4) {
      EXPECT_EQ(instance->get_value(conn, "settings.x").value(), "1");
    }
  }
}

// The step to version 3 must not lose what version 2 stored: the old text stays readable in
// data_deprecated, while data, which the bucket is built from, holds its default.
TEST(SchemaTest, VersionTwoDataStaysInTheDeprecatedColumn) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  ASSERT_TRUE(conn.execute_batch(fixture_sql(2)));
  auto instance = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->get_bucket("b1")->data, models::Json::object());
  auto stmt = conn.prepare("SELECT data_deprecated, data FROM buckets");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_text(0).value(), "{\"old\":true}");
  EXPECT_EQ(stmt->get_text(1).value(), "{}");
}

// Without migrations only version 6 opens. Version 7 is refused here, although the same database
// is used as it is when migrations are allowed.
TEST(SchemaTest, OpeningWithoutMigrationsRefusesOtherVersions) {
  struct Case {
    int version;
    // Empty when the open must succeed.
    std::optional<DatastoreError> error;
  };
  // The error is compared whole, so the line break and the run of spaces inside the text count.
  const std::string incompatible =
      "Tried to open an database with an incompatible database version!\n"
      "                Database has version ";
  const Case cases[] = {
      {0, DatastoreError::uninitialized(
              "Tried to open an uninitialized datastore with migration disabled")},
      {5, DatastoreError::old_db_version(incompatible + "5 while the supported version is 6")},
      {7, DatastoreError::old_db_version(incompatible + "7 while the supported version is 6")},
      {6, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    SqliteConnection conn = open_file(dir.file("sqlite.db"));
    // The fixture has no version 7, so that case takes the version 6 schema and raises the number
    // afterwards.
    ASSERT_TRUE(conn.execute_batch(fixture_sql(std::min(c.version, 6))));
    if (c.version == 7) {
      ASSERT_TRUE(conn.execute("PRAGMA user_version = 7"));
    }
    auto instance = DatastoreInstance::create(conn, false);
    if (c.error) {
      ASSERT_FALSE(instance);
      EXPECT_EQ(instance.error(), *c.error);
      // Nothing was touched.
      EXPECT_EQ(conn.pragma_int("user_version").value(), c.version);
    } else {
      ASSERT_TRUE(instance);
      EXPECT_FALSE(instance->fresh_database());
      EXPECT_TRUE(instance->get_bucket("b1"));
    }
  }
}

// The open must leave the number at 7 instead of writing 6 over it, and the buckets must still be
// readable.
TEST(SchemaTest, NewerVersionWithMigrationsIsUsedAsItIs) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  ASSERT_TRUE(conn.execute_batch(fixture_sql(6)));
  ASSERT_TRUE(conn.execute("PRAGMA user_version = 7"));
  auto instance = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(instance);
  EXPECT_EQ(conn.pragma_int("user_version").value(), 7);
  EXPECT_TRUE(instance->get_bucket("b1"));
}

// The database starts at version 3 and fails in the very next step, so the version must stay 3.
// That number is what lets a second open take up the work at the same step.
TEST(SchemaTest, FailedStepKeepsTheLastVersionAndResumesLater) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  ASSERT_TRUE(conn.execute_batch(fixture_sql(3)));
  // A stray key_value table makes the step to version 4 fail.
  ASSERT_TRUE(conn.execute("CREATE TABLE key_value (key TEXT)"));
  auto failed = DatastoreInstance::create(conn, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_EQ(failed.error().text(), "Failed to upgrade db and add key-value storage table");
  EXPECT_EQ(conn.pragma_int("user_version").value(), 3);

  // With the stray table gone, the same connection runs the steps to versions 4, 5 and 6.
  ASSERT_TRUE(conn.execute("DROP TABLE key_value"));
  auto resumed = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(resumed) << to_string(resumed.error());
  EXPECT_EQ(conn.pragma_int("user_version").value(), 6);
}

// Refuses the version pragma of one step, as if the step were cut short after its statements.
int refuse_version_pragma(void* version, int action, const char* name, const char* value,
                          const char*, const char*) {
  if (action == SQLITE_PRAGMA && name != nullptr && value != nullptr &&
      std::string_view(name) == "user_version" &&
      std::string_view(value) == *static_cast<const std::string*>(version)) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

TEST(SchemaTest, AStepCutShortLeavesNothingBehindAndRunsAgainLater) {
  for (int target = 1; target <= 4; ++target) {
    SCOPED_TRACE("step to version " + std::to_string(target));
    TempDir dir;
    SqliteConnection conn = open_file(dir.file("sqlite.db"));
    ASSERT_TRUE(conn.execute_batch(fixture_sql(target - 1)));
    // At target 1 there is no buckets table yet, so there are no columns to compare.
    const std::vector<std::string> columns_before =
        target == 1 ? std::vector<std::string>{} : columns_of(conn, "buckets");
    const std::set<std::string> tables_before = names_of(conn, "table");

    // SQLite keeps only a pointer to this string, so it has to live until the authorizer is taken
    // off.
    std::string version = std::to_string(target);
    sqlite3_set_authorizer(conn.handle(), refuse_version_pragma, &version);
    auto failed = DatastoreInstance::create(conn, true);
    // Taken off before the checks, so that the second open can set the version that was denied.
    sqlite3_set_authorizer(conn.handle(), nullptr, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DatastoreError::internal_error("Failed to update database version!"));
    EXPECT_EQ(conn.pragma_int("user_version").value(), target - 1);
    // Autocommit is on again only if the failed step ended its transaction; an open one would keep
    // its locks and make a later BEGIN fail.
    EXPECT_TRUE(conn.is_autocommit());
    // The step's statements went with its version.
    EXPECT_EQ(names_of(conn, "table"), tables_before);
    if (target > 1) {
      EXPECT_EQ(columns_of(conn, "buckets"), columns_before);
    }

    auto resumed = DatastoreInstance::create(conn, true);
    ASSERT_TRUE(resumed) << to_string(resumed.error());
    EXPECT_EQ(conn.pragma_int("user_version").value(), 6);
    EXPECT_EQ(names_of(conn, "table"), kTables);
    EXPECT_EQ(columns_of(conn, "buckets"), kBucketColumns);
  }
}

// SQLite does not end an explicit transaction when an ordinary statement in it fails, so the
// connection is back in autocommit mode only after a rollback. The version must still be 4.
TEST(SchemaTest, FailedBatchStepGivesItsMessageAndLeavesNoTransactionOpen) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  ASSERT_TRUE(conn.execute_batch(fixture_sql(4)));
  // Without an events table the step to version 5 cannot build its index.
  ASSERT_TRUE(conn.execute("DROP TABLE events"));
  auto failed = DatastoreInstance::create(conn, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_EQ(failed.error().text(), "Failed to run v5 migration transaction");
  EXPECT_EQ(conn.pragma_int("user_version").value(), 4);
  EXPECT_TRUE(conn.is_autocommit());
}

// The bounds are the smallest start and the largest end of a bucket's events. Here b1 has the
// starts -0.5 s, 1 s and 5 s and the ends 0 s, 3 s and 6 s, which gives -0.5 s to 6 s.
TEST(SchemaTest, BucketCacheCarriesBoundsOfStoredEvents) {
  TempDir dir;
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  ASSERT_TRUE(conn.execute_batch(fixture_sql(6)));
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO buckets (name, type, client, hostname, created, data)"
      " VALUES ('empty', 't', 'c', 'h', '2024-03-05T14:07:09+02:00', '{\"k\":\"v\"}');"
      "INSERT INTO events (bucketrow, starttime, endtime, data)"
      " VALUES (1, -500000000, 0, '{}'), (1, 5000000000, 6000000000, '{}');"));
  auto instance = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(instance);
  auto empty = instance->get_bucket("empty").value();
  // A bucket without events has no bounds at all, rather than bounds at the epoch.
  EXPECT_FALSE(empty.metadata.start);
  EXPECT_FALSE(empty.metadata.end);
  // The stored offset is applied: 14:07:09+02:00 is 12:07:09 in UTC. The T between date and time
  // is accepted as well as the space in b1's row.
  EXPECT_EQ(empty.created, models::datetime_from_civil(2024, 3, 5, 12, 7, 9));
  EXPECT_EQ(empty.data, models::Json({{"k", "v"}}));
  EXPECT_TRUE(empty.bid.has_value());
  auto b1 = instance->get_bucket("b1").value();
  // Half a second before the epoch falls in the second 23:59:59, with the fraction counted forward
  // as 500'000'000 ns.
  EXPECT_EQ(b1.metadata.start, models::datetime_from_civil(1969, 12, 31, 23, 59, 59, 500'000'000));
  EXPECT_EQ(b1.metadata.end, datetime_from_nanos(6'000'000'000));
  EXPECT_FALSE(b1.events);
  EXPECT_FALSE(b1.last_updated);
  EXPECT_EQ(instance->get_bucket("nope").error(), DatastoreError::no_such_bucket("nope"));
}

// Buckets are read while the store opens, so one bad row fails the whole open and not just a later
// lookup. The cases are text that is no JSON, JSON that is no object, a time that cannot be
// parsed, and a type stored as a blob, which SQLite keeps as a blob even in a TEXT column.
TEST(SchemaTest, CorruptBucketRowFailsTheOpen) {
  const char* corruptions[] = {
      "UPDATE buckets SET data = 'not json'",
      "UPDATE buckets SET data = '[1]'",
      "UPDATE buckets SET created = 'yesterday'",
      "UPDATE buckets SET type = X'41'",
  };
  for (const char* corruption : corruptions) {
    SCOPED_TRACE(corruption);
    TempDir dir;
    SqliteConnection conn = open_file(dir.file("sqlite.db"));
    // The schema is already at version 6, so the failure comes from reading the row and not from a
    // migration step.
    ASSERT_TRUE(conn.execute_batch(fixture_sql(6)));
    ASSERT_TRUE(conn.execute(corruption));
    auto instance = DatastoreInstance::create(conn, true);
    ASSERT_FALSE(instance);
    EXPECT_TRUE(instance.error().text().starts_with(
        "Failed to parse bucket from SQLite, database is corrupt! "))
        << instance.error().text();
  }
}

}  // namespace
}  // namespace zv::datastore
