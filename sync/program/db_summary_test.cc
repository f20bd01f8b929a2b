/*
 * Builds small SQLite files in temporary folders and compares the summary or the error text that
 * read_db_summary gives for them. make_db writes the two tables the query needs plus the rows of
 * the case; the failure tests prepare their own files, from an absent one to one with a newer
 * schema version. Since the error texts tell at which stage the read stopped, they also fix the
 * order of its checks.
 */
#include "sync/program/db_summary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "datastore/testing/sql_test_support.h"
#include "testing/temp_dir.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::SqliteConnection;
using datastore::testing::TempDir;

// No user_version is set, so it stays at SQLite's default of 0, which the version check lets
// through.
constexpr const char* kSchema =
    "CREATE TABLE buckets (id INTEGER PRIMARY KEY, name TEXT, type TEXT, client TEXT, hostname "
    "TEXT, created TEXT, data TEXT);"
    "CREATE TABLE events (id INTEGER PRIMARY KEY, bucketrow INTEGER, starttime INTEGER, endtime "
    "INTEGER, data TEXT);";

// The connection closes on return, so the caller reads a finished file. The file name is fixed: a
// second call on the same folder would find the tables already there and fail, which is why tests
// with several databases use several TempDirs.
fs::path make_db(const TempDir& tmp, const std::string& sql) {
  const fs::path path = tmp.path() / "s.db";
  auto conn = SqliteConnection::open(
      path.string(), SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->execute_batch(std::string(kSchema) + sql).has_value()) << sql;
  return path;
}

TEST(ReadDbSummary, CountsBucketsEventsAndTheNewestEnd) {
  TempDir tmp;
  const fs::path path =
      make_db(tmp,
              "INSERT INTO buckets (id, name, hostname) VALUES (1, 'a', 'unknown'), (2, 'b', ''), "
              "(3, 'c', 'laptop'), (4, 'd', 'other');"
              "INSERT INTO events (bucketrow, endtime) VALUES (1, 1704103200000000000), "
              "(1, 1704103200500000000), (3, 1704099600000000000);");
  auto summary = read_db_summary(path);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->bucket_names, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(summary->bucket_hostnames,
            (std::vector<std::string>{"unknown", "", "laptop", "other"}));
  // "unknown" and the empty name of the first two buckets are passed over; "laptop" wins over
  // "other" because it comes first.
  EXPECT_EQ(summary->hostname, "laptop");
  EXPECT_EQ(summary->bucket_count, 4u);
  // Two events from bucket 1, one from bucket 3, and none from buckets 2 and 4, which still appear
  // in the lists.
  EXPECT_EQ(summary->event_count, 3);
  // 1704103200 seconds is 10:00:00 on 1 January 2024, and the later event of bucket 1 ends half a
  // second after it. Bucket 3's event ended an hour earlier, so it must not replace that value.
  EXPECT_EQ(summary->newest_end, models::datetime_from_civil(2024, 1, 1, 10, 0, 0, 500'000'000));
}

TEST(ReadDbSummary, EmptyDatabasesAndHostNameCase) {
  TempDir tmp;
  // Tables without rows are a valid database: the result is a summary of zeros, not an error.
  auto none = read_db_summary(make_db(tmp, ""));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->bucket_names.empty());
  EXPECT_EQ(none->bucket_count, 0u);
  EXPECT_EQ(none->hostname, std::nullopt);
  EXPECT_EQ(none->event_count, 0);
  EXPECT_EQ(none->newest_end, std::nullopt);

  TempDir tmp2;
  auto upper = read_db_summary(
      make_db(tmp2, "INSERT INTO buckets (id, name, hostname) VALUES (1, 'a', 'UNKNOWN');"));
  ASSERT_TRUE(upper.has_value());
  // The comparison with "unknown" is exact, so the upper-case form counts as a real host name.
  EXPECT_EQ(upper->hostname, "UNKNOWN");
  EXPECT_EQ(upper->event_count, 0);
  EXPECT_EQ(upper->newest_end, std::nullopt);
}

// An end of -1.5 seconds leaves a negative nanosecond rest, for which there is no date. The event
// itself is still counted and the read succeeds.
TEST(ReadDbSummary, NegativeFractionalEndTimeGivesNoDate) {
  TempDir tmp;
  auto summary =
      read_db_summary(make_db(tmp,
                              "INSERT INTO buckets (id, name, hostname) VALUES (1, 'a', 'h');"
                              "INSERT INTO events (bucketrow, endtime) VALUES (1, -1500000000);"));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->newest_end, std::nullopt);
  EXPECT_EQ(summary->event_count, 1);
}

// The summary reads a peer's file as the pass does, immutable and read-only: nothing appears
// beside it, also for a file in write-ahead-log mode; a FIFO is refused without waiting.
TEST(ReadDbSummary, ChangesNothingAndTakesOnlyRegularFiles) {
  TempDir tmp;
  // The journal mode is stored in the database file, so the later read meets a file marked for
  // write-ahead logging. An ordinary connection would create its side files when reading it.
  const fs::path path = make_db(tmp,
                                "PRAGMA journal_mode = WAL;"
                                "INSERT INTO buckets (id, name, hostname) VALUES (1, 'b', 'h');");
  ASSERT_TRUE(read_db_summary(path).has_value());
  // Listed after the read, so a -wal or -shm file left by either the writer or the reader would
  // show up.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"s.db"});

  const fs::path fifo = tmp.path() / "f.db";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_TRUE(zv::testing::make_fifo(fifo));
  auto refused = read_db_summary(fifo);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "failed to open " + fifo.string() + " read-only: is a FIFO, not a regular file");
}

TEST(ReadDbSummary, FailuresAreTexts) {
  TempDir tmp;
  const fs::path absent = tmp.path() / "absent.db";
  auto missing = read_db_summary(absent);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(
      missing.error().text().starts_with("failed to open " + absent.string() + " read-only: "))
      << missing.error();
  // A read-only open must not leave a new, empty database behind where there was no file.
  EXPECT_FALSE(fs::exists(absent));

  const fs::path text = tmp.path() / "text.db";
  // The size is not zero, so the check for empty files lets it through. SQLite looks at the
  // content only when it first needs it, so the failure comes from the query and not from the
  // open.
  std::ofstream(text) << std::string(4096, 'x');
  auto garbage = read_db_summary(text);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().text().starts_with("schema query failed on " + text.string() + ": "))
      << garbage.error();

  TempDir tmp2;
  const fs::path other = tmp2.path() / "other.db";
  {
    auto conn = SqliteConnection::open(
        other.string(), SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
    // A sound database that lacks the expected tables: preparing the query fails, with the same
    // prefix as for garbage.
    ASSERT_TRUE(conn->execute("CREATE TABLE t (x)").has_value());
  }
  EXPECT_TRUE(read_db_summary(other).error().text().starts_with("schema query failed on "));

  // What pull would refuse says why: an empty file, and one of a newer version.
  const fs::path empty = tmp2.path() / "empty.db";
  std::ofstream(empty).close();
  EXPECT_EQ(
      read_db_summary(empty).error().text(),
      empty.string() + " is empty (0 bytes): it is pulled once a whole copy of it has arrived");
  {
    auto conn = SqliteConnection::open(other.string(), SqliteConnection::kOpenReadWrite);
    // The file still has no buckets table, yet the answer is about the version, which shows that
    // the version is checked before the query is prepared.
    ASSERT_TRUE(conn->execute("PRAGMA user_version = 7").has_value());
  }
  EXPECT_EQ(read_db_summary(other).error().text(),
            other.string() +
                " was made by a newer zv-sync (version 7; this one reads 6): update this device");

  TempDir tmp3;
  // The query itself is valid here; the failure comes when the NULL name is read as text, so the
  // message is the engine's own, without the prefix.
  auto null_name = read_db_summary(
      make_db(tmp3, "INSERT INTO buckets (id, name, hostname) VALUES (1, NULL, 'h');"));
  ASSERT_FALSE(null_name.has_value());
  EXPECT_FALSE(null_name.error().text().starts_with("schema query failed"));
  // The explicit length keeps the NUL inside the string; from the literal alone it would end after
  // "a".
  EXPECT_TRUE(
      read_db_summary(std::string("a\0b", 3)).error().text().starts_with("failed to open "));
}

}  // namespace
}  // namespace zv::sync
