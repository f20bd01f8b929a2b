// The one-time import of the older server's database.
#include "datastore/legacy_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "datastore/testing/sql_test_support.h"
#include "platform/env.h"

namespace zv::datastore {
namespace {

using testing::LogCapture;
using testing::open_file;
using testing::TempDir;

// Points the data folder at a temporary one for the test's lifetime.
class LegacyImportTest : public ::testing::Test {
 protected:
  // Builds the path under test from the variable it has just set, so the order matters:
  // legacy_database_path() must run after XDG_DATA_HOME points at data_, or it would name a file
  // outside the temporary folder.
  void SetUp() override {
    zv::platform::set_env("XDG_DATA_HOME", data_.path().c_str());
    legacy_path_ = *legacy_database_path();
    // Only the folders are made, because neither SQLite nor std::ofstream creates missing parent
    // folders. The file itself stays absent until a test writes it.
    std::filesystem::create_directories(legacy_path_.parent_path());
  }
  // The variable belongs to the whole process, so it must not outlive the test. It is removed, not
  // put back to an earlier value.
  void TearDown() override { zv::platform::unset_env("XDG_DATA_HOME"); }

  // A legacy file made by SQL: its two tables and the given rows.
  void make_legacy(const std::string& rows_sql) {
    // The connection is local to this helper, so it is gone before the import opens the same file.
    SqliteConnection legacy = open_file(legacy_path_.string());
    // A failed ASSERT here leaves only this helper, and the calling test runs on. The given rows
    // go last in the batch, so they find both tables in place and may even drop and rebuild one.
    ASSERT_TRUE(legacy.execute_batch(
        "CREATE TABLE bucketmodel (key INTEGER PRIMARY KEY, id TEXT, type TEXT, client TEXT,"
        " hostname TEXT, created TEXT);"
        "CREATE TABLE eventmodel (id INTEGER PRIMARY KEY, bucket_id INTEGER, timestamp TEXT,"
        " duration REAL, datastr TEXT);" +
        rows_sql));
  }

  // GoogleTest builds a new fixture object for each test, so no legacy file carries over from one
  // test to the next.
  TempDir data_;
  std::filesystem::path legacy_path_;
};

TEST_F(LegacyImportTest, PathIsUnderTheDataFolder) {
  EXPECT_EQ(legacy_path_, data_.path() / "zorvek" / "zv-server" / "peewee-sqlite.v2.db");
}

TEST_F(LegacyImportTest, NoLegacyFileIsNotAnError) {
  testing::Store s;
  LogCapture logs;
  // A missing file counts as a finished import, so the outcome is Done and the success message is
  // logged after the skip message.
  EXPECT_EQ(run_legacy_import(s.instance, s.conn), LegacyImportOutcome::Done);
  EXPECT_TRUE(logs.contains("Did not find an old database, skipping legacy import"));
  EXPECT_TRUE(logs.contains("Successfully imported legacy database"));
  EXPECT_TRUE(s.instance.get_buckets().empty());
  // At most once per instance.
  EXPECT_FALSE(s.instance.fresh_database());
  // The first run cleared the instance's flag, so this call returns before it looks for a file.
  EXPECT_EQ(run_legacy_import(s.instance, s.conn), LegacyImportOutcome::NothingToDo);
}

// The legacy file holds a bucket here, so the empty bucket list at the end shows that it was not
// read, not merely that there was nothing to copy.
TEST_F(LegacyImportTest, ExistingStoreNeverLooks) {
  make_legacy("INSERT INTO bucketmodel VALUES (1, 'b', 't', 'c', 'h', NULL);");
  TempDir dir;
  {
    // This first opening creates the database. The scope ends the connection, so the second
    // create() below finds an existing database and does not count it as new.
    SqliteConnection conn = open_file(dir.file("sqlite.db"));
    ASSERT_TRUE(DatastoreInstance::create(conn, true));
  }
  SqliteConnection conn = open_file(dir.file("sqlite.db"));
  auto instance = DatastoreInstance::create(conn, true);
  ASSERT_TRUE(instance);
  EXPECT_EQ(run_legacy_import(*instance, conn), LegacyImportOutcome::NothingToDo);
  EXPECT_TRUE(instance->get_buckets().empty());
}

// Bucket 1 has four event rows, but 'not json' does not parse and '[1]' is no object, so two are
// copied. Such rows are skipped without failing the import, and a bucket with no events is still
// created.
TEST_F(LegacyImportTest, BucketsAndEventsAreCopied) {
  make_legacy(
      "INSERT INTO bucketmodel VALUES (1, 'win', 'currentwindow', 'old-watcher', 'desk',"
      " '2020-05-01 10:00:00.5+02:00');"
      "INSERT INTO bucketmodel VALUES (2, 'afk', 'afkstatus', 'old-afk', 'desk', NULL);"
      "INSERT INTO bucketmodel VALUES (3, 'quiet', 'x', 'c', 'h', '2020-05-01T10:00:00');"
      "INSERT INTO eventmodel (bucket_id, timestamp, duration, datastr) VALUES"
      " (1, '2020-05-01 12:00:00+02:00', 5, '{\"app\":\"a\"}'),"
      " (1, '2020-05-01T13:00:00.250+00:00', 1.5, '{\"app\":\"b\"}'),"
      " (1, '2020-05-01T11:00:00Z', 2, 'not json'),"
      " (1, '2020-05-01T11:30:00Z', 2, '[1]'),"
      " (2, '2020-05-01T09:00:00Z', 60, '{\"status\":\"afk\"}');");
  testing::Store s;
  LogCapture logs;
  ::testing::internal::CaptureStdout();
  // The import writes its progress to standard output and its messages to the log, so each is
  // captured separately.
  EXPECT_EQ(run_legacy_import(s.instance, s.conn), LegacyImportOutcome::Done);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(logs.contains("Importing legacy DB"));
  EXPECT_TRUE(logs.contains("Unable to parse JSON data in event from bucket 1\n"));
  EXPECT_NE(printed.find("Importing legacy bucket: Bucket { bid: None, id: \"win\""),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Importing 2 events for win\n"), std::string::npos);
  EXPECT_NE(printed.find("Importing 0 events for quiet\n"), std::string::npos);

  ASSERT_EQ(s.instance.get_buckets().size(), 3u);
  auto win = s.instance.get_bucket("win").value();
  EXPECT_EQ(win.type, "currentwindow");
  EXPECT_EQ(win.client, "old-watcher");
  // The offset is applied: 10:00:00.5 at +02:00 becomes 08:00:00.5 UTC, with the half second given
  // as 500'000'000 nanoseconds.
  EXPECT_EQ(win.created, models::datetime_from_civil(2020, 5, 1, 8, 0, 0, 500'000'000));
  EXPECT_EQ(win.metadata.start, models::datetime_from_civil(2020, 5, 1, 10));
  // The end is that of the latest event, not its start: 13:00:00.250 plus 1.5 s gives
  // 13:00:01.750.
  EXPECT_EQ(win.metadata.end, models::datetime_from_civil(2020, 5, 1, 13, 0, 1, 750'000'000));
  // A created time without an offset is read as UTC. An event timestamp without one is an error
  // instead, as the failure cases below show.
  EXPECT_EQ(s.instance.get_bucket("quiet")->created, models::datetime_from_civil(2020, 5, 1, 10));
  // No created time: the store gives it one.
  EXPECT_TRUE(s.instance.get_bucket("afk")->created.has_value());

  auto events =
      s.instance.get_events(s.conn, "win", std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  // Inserted newest first, so the newest has the lower id.
  EXPECT_EQ((*events)[0].data, models::Json({{"app", "b"}}));
  EXPECT_EQ((*events)[0].duration, (models::Duration{1, 500'000'000}));
  EXPECT_EQ((*events)[1].timestamp, models::datetime_from_civil(2020, 5, 1, 10));
  EXPECT_LT(*(*events)[0].id, *(*events)[1].id);
}

TEST_F(LegacyImportTest, TheLegacyFileIsOnlyRead) {
  make_legacy("INSERT INTO bucketmodel VALUES (1, 'b', 't', 'c', 'h', NULL);");
  // Both values are taken after make_legacy has finished writing, so a later difference could come
  // only from the import.
  auto before = std::filesystem::last_write_time(legacy_path_);
  auto size = std::filesystem::file_size(legacy_path_);
  testing::Store s;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_legacy_import(s.instance, s.conn), LegacyImportOutcome::Done);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::filesystem::last_write_time(legacy_path_), before);
  EXPECT_EQ(std::filesystem::file_size(legacy_path_), size);
  // SQLite puts these companion files beside a database it writes to, so one left behind would
  // point to a write.
  EXPECT_FALSE(std::filesystem::exists(legacy_path_.string() + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(legacy_path_.string() + "-wal"));
}

TEST_F(LegacyImportTest, FailuresEndTheImportButNotTheStore) {
  struct Case {
    std::string name;
    std::string rows;  // empty: the file is not a database at all
    std::string log_part;
    size_t buckets_after;
  };
  // An import that fails midway is not rolled back: a bucket created before the fault stays, which
  // is why three cases expect 1. The last case rebuilds the table because SQLite fills a NULL in
  // an INTEGER PRIMARY KEY by itself, while a plain INTEGER column keeps it.
  const Case cases[] = {
      {"not a database", "",
       "Failed to import legacy database: SQLPrepareError(\"file is not a database\")", 0},
      {"timestamp without offset",
       "INSERT INTO bucketmodel VALUES (1, 'b', 't', 'c', 'h', NULL);"
       "INSERT INTO eventmodel (bucket_id, timestamp, duration, datastr) VALUES"
       " (1, '2020-05-01 12:00:00', 5, '{}');",
       "Timestamp string 2020-05-01T12:00:00: ", 1},
      {"two buckets with one id",
       "INSERT INTO bucketmodel VALUES (1, 'b', 't', 'c', 'h', NULL);"
       "INSERT INTO bucketmodel VALUES (2, 'b', 't', 'c', 'h', NULL);",
       "Failed to create bucket 'b': BucketAlreadyExists", 1},
      {"bucket without key",
       "DROP TABLE bucketmodel;"
       "CREATE TABLE bucketmodel (key INTEGER, id TEXT, type TEXT, client TEXT, hostname TEXT,"
       " created TEXT);"
       "INSERT INTO bucketmodel VALUES (NULL, 'b', 't', 'c', 'h', NULL);",
       "Legacy bucket 'b' has no key", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file must go first, since CREATE TABLE would fail on tables that already
    // exist.
    std::filesystem::remove(legacy_path_);
    if (c.rows.empty()) {
      std::ofstream(legacy_path_) << "this is not a database file, just some text\n";
    } else {
      make_legacy(c.rows);
    }
    // A new store for each case is new at open again, so the import really runs and the bucket
    // count starts from zero.
    testing::Store s;
    LogCapture logs;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_legacy_import(s.instance, s.conn), LegacyImportOutcome::Failed);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(logs.contains(c.log_part)) << logs.text();
    EXPECT_TRUE(
        logs.contains("[warning] [zv_datastore::datastore] Failed to import legacy database: "));
    EXPECT_EQ(s.instance.get_buckets().size(), c.buckets_after);
  }
}

}  // namespace
}  // namespace zv::datastore
