/*
 * Exercises both ways a sync database is opened, on real files in temporary folders: the device's
 * own staging file, created or refused, and a peer's file, opened read-only. make_peer_db() writes
 * a whole store file, and make_raw_db() runs SQL on a new or existing file, so a test can craft a
 * schema or stamp another version on a good store. Refusals are mostly compared by their full
 * text, because the caller shows it to a person. Several tests also compare bytes or look for
 * stray files, to prove that a refused or read-only file was left as it was.
 */
#include "sync/sync_databases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "datastore/testing/sql_test_support.h"
#include "datastore/worker.h"
#include "sync/testing/test_support.h"
#include "testing/temp_dir.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::Datastore;
using datastore::DatastoreErrorKind;
using datastore::SqliteConnection;
using datastore::testing::LogCapture;
using datastore::testing::TempDir;
using testing::make_bucket;

// Read in binary so that a comparison sees each byte of a database; a file that cannot be opened
// gives an empty string.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store file of the current schema with one bucket of two events, closed again.
void make_peer_db(const fs::path& path) {
  // The staging tests pass a path in a device folder that may not exist yet. An ASSERT in this
  // helper returns from the helper alone: the failure is recorded, but the calling test runs on.
  fs::create_directories(path.parent_path());
  Datastore store = datastore::new_datastore(path.string(), false).value();
  ASSERT_TRUE(store.create_bucket(make_bucket("b1")).has_value());
  std::vector<models::Event> events(2);
  events[0].timestamp = *models::datetime_from_civil(2024, 1, 1, 10);
  events[1].timestamp = *models::datetime_from_civil(2024, 1, 1, 11);
  ASSERT_TRUE(store.insert_events("b1", events).has_value());
  ASSERT_TRUE(store.close().has_value());
  // The worker replies to the close before its connection is gone; the last connection folds the
  // write-ahead log into the file, which a reader of the immutable file needs.
  for (int i = 0; i < 500 && fs::exists(path.string() + "-wal"); ++i) {
    // At most 500 waits of 10 ms, so about five seconds before the check below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(fs::exists(path.string() + "-wal"));
}

// A database file made by running `sql` on a fresh connection.
void make_raw_db(const fs::path& path, const std::string& sql) {
  // Read-write with create serves both uses: a missing file is made, and an existing store keeps
  // its tables while the SQL changes, say, its user_version.
  auto conn = SqliteConnection::open(
      path.string(), SqliteConnection::kOpenReadWrite | SqliteConnection::kOpenCreate);
  ASSERT_TRUE(conn.has_value());
  // A store's worker may still be letting go of the file it was closed on.
  ASSERT_TRUE(conn->set_busy_timeout(5000).has_value());
  auto done = conn->execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text();
}

TEST(CreateStagingDatastore, CreatesFoldersAndFileOnce) {
  TempDir tmp;
  const fs::path base = tmp.path() / "sync" / "host";
  const fs::path db = base / "dev1" / "test.db";
  {
    LogCapture log;
    auto store = create_staging_datastore(base, "dev1");
    ASSERT_TRUE(store.has_value()) << store.error();
    // The store is open and migrated when the call returns.
    EXPECT_TRUE(fs::exists(db));
    EXPECT_TRUE(log.contains("[info] [zv_sync::sync] Creating new database file: " + db.string()));
    // The bucket is the mark by which the second open is known to have found this same file rather
    // than started a new one.
    ASSERT_TRUE(store->create_bucket(make_bucket("b")).has_value());
    ASSERT_TRUE(store->close().has_value());
  }
  // A second capture, begun after the first store was closed, so that the "Creating" line of the
  // first call cannot be taken for one of the second.
  LogCapture log;
  auto again = create_staging_datastore(base, "dev1");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(log.contains("Creating new database file"));
  auto buckets = again->get_buckets();
  ASSERT_TRUE(buckets.has_value());
  EXPECT_EQ(buckets->count("b"), 1u);
  (void)again->close();
}

TEST(CreateStagingDatastore, UnsafeDeviceIdsTouchNothing) {
  TempDir tmp;
  const fs::path base = tmp.path() / "base";
  // The explicit length of 3 keeps the NUL byte inside the id; built from the plain literal, the
  // string would end at "a" and be a good name.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b",
                                                        std::string("a\0b", 3), "a\tb"}) {
    auto store = create_staging_datastore(base, id);
    ASSERT_FALSE(store.has_value()) << id;
    EXPECT_TRUE(store.error().text().starts_with("Refusing device id ")) << store.error();
  }
  // The id is checked before any folder is made, so even the base must still be missing.
  EXPECT_FALSE(fs::exists(base));
}

TEST(CreateStagingDatastore, RefusesLinkedDeviceFolderOrFile) {
  TempDir tmp;
  const fs::path base = tmp.path() / "base";
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directories(base);
  // The link leads to a real folder, which create_directories would accept, and the database would
  // then be written in "elsewhere". The device folder is therefore tested for being a link before
  // it is created.
  fs::create_directory_symlink(tmp.path() / "elsewhere", base / "dev1");
  auto linked_folder = create_staging_datastore(base, "dev1");
  ASSERT_FALSE(linked_folder.has_value());
  EXPECT_NE(linked_folder.error().text().find("symbolic link"), std::string::npos);
  fs::create_directories(base / "dev2");
  // The target of this link does not exist. The code looks at the link itself with symlink_status,
  // so a dangling link is refused too instead of being taken for a missing file to create.
  fs::create_symlink(tmp.path() / "elsewhere" / "x.db", base / "dev2" / "test.db");
  EXPECT_FALSE(create_staging_datastore(base, "dev2").has_value());
  // Neither call may have written through its link: no test.db by way of the folder, no x.db by
  // way of the file.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST(CreateStagingDatastore, AFolderThatCannotBeCreatedIsTheError) {
  TempDir tmp;
  testing::make_file(tmp.path() / "file");
  // The base lies below a regular file, so creating it fails whatever rights the user has, root
  // included.
  auto store = create_staging_datastore(tmp.path() / "file" / "sub", "dev1");
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().text().starts_with("Unable to create folder ")) << store.error();
}

// This device's own file, when it cannot be used, is named with the cause, and left as it is.
TEST(CreateStagingDatastore, AnUnusableOwnFileIsNamedWithItsCause) {
  TempDir tmp;
  const fs::path base = tmp.path() / "sync";
  const fs::path db = base / "dev1" / "test.db";
  fs::create_directories(db.parent_path());
  // The content must not be empty, since an own file of 0 bytes is accepted and started anew.
  // These bytes lack SQLite's header, so reading user_version fails.
  std::ofstream(db) << std::string(8192, 'x');
  auto garbage = create_staging_datastore(base, "dev1");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().text(),
            "This device's sync file " + db.string() +
                " is not a database (file is not a database): move it away, and the next push "
                "writes a new one");
  // The check reads the file on a read-only connection and returns before the store is opened, so
  // the user can still move the old content away whole.
  EXPECT_EQ(bytes_of(db), std::string(8192, 'x'));

  fs::remove(db);
  make_peer_db(db);
  // The tables stay those of a good store and only the version rises to 7, above the supported 6.
  // An older version would not be refused here, because the store migrates its own file.
  make_raw_db(db, "PRAGMA user_version = 7");
  const std::string newer = bytes_of(db);
  auto refused = create_staging_datastore(base, "dev1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "This device's sync file " + db.string() +
                " was made by a newer zv-sync (version 7; this one reads 6): update this device");
  EXPECT_EQ(bytes_of(db), newer);

  // Without root's power: a folder this user may not write, and a file it may not write.
  fs::permissions(db, fs::perms::none);
  // The folder is tested before the files in it, so the message names the folder although the file
  // has no permissions either.
  EXPECT_TRUE(testing::run_without_read_access(tmp.path(), [&] {
    auto unwritable = create_staging_datastore(base, "dev1");
    return !unwritable &&
           unwritable.error().text() == "Cannot write this device's sync file " + db.string() +
                                            ": its folder " + db.parent_path().string() +
                                            " does not take writes (Permission denied)";
  }));
  // With the folder open to all, the same call gets one step further and stops at the file, which
  // still has no permissions.
  fs::permissions(db.parent_path(), fs::perms::all);
  EXPECT_TRUE(testing::run_without_read_access(tmp.path(), [&] {
    auto unwritable = create_staging_datastore(base, "dev1");
    return !unwritable && unwritable.error().text() == "Cannot write this device's sync file " +
                                                           db.string() + ": Permission denied";
  }));
  // Write without read passes the write check and fails in the regular-file check. Its text does
  // not start with "is ", so it is reported as a file that cannot be read and not as a special
  // file.
  fs::permissions(db, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  EXPECT_TRUE(testing::run_without_read_access(tmp.path(), [&] {
    auto unreadable = create_staging_datastore(base, "dev1");
    return !unreadable && unreadable.error().text() == "Cannot read this device's sync file " +
                                                           db.string() + ": Permission denied";
  }));
}

TEST(NewReadOnly, OpensTheCurrentVersionAndNeverWritesIt) {
  TempDir tmp;
  const fs::path db = tmp.path() / "peer.db";
  make_peer_db(db);
  // Taken once the write-ahead log is folded in, so any later difference comes from the read-only
  // store.
  const std::string before = bytes_of(db);
  {
    auto store = new_read_only(db.string());
    ASSERT_TRUE(store.has_value()) << datastore::to_string(store.error());
    auto buckets = store->get_buckets();
    ASSERT_TRUE(buckets.has_value());
    EXPECT_EQ(buckets->count("b1"), 1u);
    EXPECT_EQ(store->get_event_count("b1", {}, {}), 2);
    // The store takes the request but must fail it: a read-only store creates no bucket.
    EXPECT_FALSE(store->create_bucket(make_bucket("new")).has_value());
    (void)store->close();
  }
  EXPECT_EQ(bytes_of(db), before);
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db.string() + "-journal"));
}

TEST(NewReadOnly, RefusesOtherVersionsAndHostileFiles) {
  TempDir tmp;
  const std::pair<int, const char*> versions[] = {
      {0, "not a zv-sync database (it has no schema version)"},
      {5,
       "made by an older zv-sync (version 5; this one reads 6): update zv-sync on the device that "
       "wrote it"},
      {7, "made by a newer zv-sync (version 7; this one reads 6): update this device"},
  };
  for (const auto& [version, text] : versions) {
    const fs::path db = tmp.path() / ("v" + std::to_string(version) + ".db");
    make_peer_db(db);
    // Only the version is changed, so it alone is the ground for the refusal; it is compared
    // before the tables are looked at.
    make_raw_db(db, "PRAGMA user_version = " + std::to_string(version));
    auto store = new_read_only(db.string());
    ASSERT_FALSE(store.has_value());
    // The same kind covers a newer file and one without a version, not just an older one; the text
    // tells them apart.
    EXPECT_EQ(store.error().kind, DatastoreErrorKind::OldDbVersion);
    EXPECT_EQ(store.error().text(), text);
  }

  const fs::path absent = tmp.path() / "absent.db";
  auto missing = new_read_only(absent.string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_TRUE(missing.error().text().starts_with("read-only open failed for " + absent.string()))
      << missing.error().text();
  // A read-only open must not leave a new, empty database where the peer's file was missing.
  EXPECT_FALSE(fs::exists(absent));

  const fs::path garbage = tmp.path() / "garbage.db";
  // SQLite does not read the header when it opens a file, so the open succeeds and the failure
  // comes at the first read, that of user_version.
  std::ofstream(garbage, std::ios::binary) << std::string(8192, '\x5a') << "not sqlite";
  auto refused = new_read_only(garbage.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_TRUE(
      refused.error().text().starts_with("user_version read failed for " + garbage.string() + ": "))
      << refused.error().text();
}

// One crafted schema and the exact cause expected after the "schema check failed for" prefix and
// the path.
struct SchemaCase {
  const char* sql;
  const char* problem;
};

TEST(NewReadOnly, RefusesVersion6FilesWithoutTheExpectedTables) {
  // Tables and their columns are checked in a fixed order and the first fault ends the check. So
  // the first case names buckets although events is a view as well, the second names starttime
  // although endtime is missing too, and the file without tables names buckets.
  const std::vector<SchemaCase> cases = {
      {"CREATE TABLE real_b (id, name, type, client, hostname, created, data);"
       "CREATE VIEW buckets AS SELECT * FROM real_b;"
       "CREATE VIEW events AS SELECT 1 AS id, 1 AS bucketrow, 0 AS starttime, 0 AS endtime, "
       "'{}' AS data;"
       "CREATE TABLE key_value (key, value, last_modified);",
       "'buckets' is not a table but of type view"},
      {"CREATE TABLE buckets (id, name, type, client, hostname, created, data);"
       "CREATE TABLE events (id, bucketrow, data);"
       "CREATE TABLE key_value (key, value, last_modified);",
       "table 'events' has no column 'starttime'"},
      {"CREATE TABLE buckets (id, name, type, client, hostname, created, data);"
       "CREATE TABLE events (id, bucketrow, starttime, endtime, data);"
       "CREATE INDEX key_value ON events(id);",
       "'key_value' is not a table but of type index"},
      {"", "no table 'buckets'"},
  };
  for (const SchemaCase& c : cases) {
    TempDir tmp;
    const fs::path db = tmp.path() / "crafted.db";
    // Version 6 is stamped on each file, or the version check would refuse it before its tables
    // were looked at. For the case with no SQL, this statement alone makes the file a database.
    make_raw_db(db, std::string(c.sql) + "PRAGMA user_version = 6;");
    auto store = new_read_only(db.string());
    ASSERT_FALSE(store.has_value()) << c.problem;
    EXPECT_EQ(store.error().kind, DatastoreErrorKind::InternalError);
    EXPECT_EQ(store.error().text(), "schema check failed for " + db.string() + ": " + c.problem);
  }
}

TEST(NewReadOnly, ASchemaThatPassesTheCheckButLiesIsRefusedAtOpen) {
  TempDir tmp;
  const fs::path db = tmp.path() / "odd.db";
  // The right names and columns, but no indexes and rows the store cannot read.
  make_raw_db(db,
              "CREATE TABLE buckets (id, name, type, client, hostname, created, data);"
              "INSERT INTO buckets VALUES ('x', NULL, 1, 2, 3, 'not a time', 'not json');"
              "CREATE TABLE events (id, bucketrow, starttime, endtime, data);"
              "CREATE TABLE key_value (key, value, last_modified);"
              "PRAGMA user_version = 6;");
  // The schema check compares names, types and columns but reads no row, so this file passes it.
  // new_read_only also has the probe read the buckets, and there the bad row is found before a
  // store starts.
  auto store = new_read_only(db.string());
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().text().starts_with("bucket read failed for " + db.string() +
                                               ": Failed to parse bucket from SQLite"))
      << store.error().text();
}

// Test files are new: they count as quiet after a short while.
constexpr PeerQuiet kShortQuiet{std::chrono::milliseconds(20), std::chrono::milliseconds(500)};

TEST(OpenPeerDatastore, SortsResults) {
  TempDir tmp;
  const fs::path good = tmp.path() / "good.db";
  make_peer_db(good);
  // If the file changed less than 20 ms ago it is watched in steps of 2 ms, a tenth of the quiet
  // time, until it has stayed the same for 20 ms.
  auto opened = open_peer_datastore(good, kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerOpened>(opened));
  // Compared with the file as it is now: the identity belongs to the content that was opened, and
  // opening did not alter it.
  EXPECT_EQ(std::get<PeerOpened>(opened).identity, platform::file_identity(good).value());
  (void)std::get<PeerOpened>(opened).store.close();

  const fs::path old = tmp.path() / "old.db";
  make_peer_db(old);
  make_raw_db(old, "PRAGMA user_version = 7");
  LogCapture log;
  auto incompatible = open_peer_datastore(old, kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerIncompatible>(incompatible));
  EXPECT_EQ(std::get<PeerIncompatible>(incompatible).text(),
            "made by a newer zv-sync (version 7; this one reads 6): update this device");
  EXPECT_TRUE(log.contains("[warning] [zv_sync::sync] Skipping peer db " + old.string() +
                           ": made by a newer zv-sync (version 7; this one reads 6): update this "
                           "device"));

  // An empty file is a copy that has not arrived yet: no failure.
  testing::make_file(tmp.path() / "empty.db");
  auto empty = open_peer_datastore(tmp.path() / "empty.db", kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerNotReady>(empty));
  EXPECT_EQ(std::get<PeerNotReady>(empty).text(),
            (tmp.path() / "empty.db").string() +
                " is empty (0 bytes): it is pulled once a whole copy of it has arrived");

  // Each path fails at a different step. The absent file has no identity to wait on, the folder is
  // stopped by the regular-file check, and the text file gets as far as the probe's read of
  // user_version.
  struct Case {
    fs::path path;
    std::string cause;
  } failures[] = {
      {tmp.path() / "folder.db", "is a directory, not a regular file"},
      {tmp.path() / "absent.db", "No such file or directory"},
      {tmp.path() / "text.db", "file is not a database"},
  };
  fs::create_directories(tmp.path() / "folder.db");
  std::ofstream(tmp.path() / "text.db") << std::string(8192, 'x');
  for (const Case& c : failures) {
    auto failed = open_peer_datastore(c.path, kShortQuiet);
    ASSERT_TRUE(std::holds_alternative<PeerFailed>(failed)) << c.path;
    EXPECT_EQ(std::get<PeerFailed>(failed).text(),
              "Failed to open remote db " + c.path.string() + ": " + c.cause);
  }

  // Buckets the store cannot read: the store does not start, and the cause is told.
  const fs::path odd = tmp.path() / "odd.db";
  make_raw_db(odd,
              "CREATE TABLE buckets (id, name, type, client, hostname, created, data);"
              "INSERT INTO buckets VALUES ('x', NULL, 1, 2, 3, 'not a time', 'not json');"
              "CREATE TABLE events (id, bucketrow, starttime, endtime, data);"
              "CREATE TABLE key_value (key, value, last_modified);"
              "PRAGMA user_version = 6;");
  // The first probe skips the buckets, so a store is started and its first reply is an error. A
  // second probe then reads the buckets to find the cause, which is why the text has no "bucket
  // read failed" in it.
  auto unreadable = open_peer_datastore(odd, kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerFailed>(unreadable));
  EXPECT_TRUE(
      std::get<PeerFailed>(unreadable)
          .text().starts_with("Failed to open remote db " + odd.string() +
                               ": Failed to parse bucket from SQLite, database is corrupt!"))
      << std::get<PeerFailed>(unreadable).text();

  // The name is checked before the file is looked at: nothing exists at this path, yet the error
  // is about the text. The byte that is not UTF-8 is shown as the replacement character, EF BF BD.
  auto bad_name = open_peer_datastore(tmp.path() / "bad\xff.db", kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerFailed>(bad_name));
  EXPECT_EQ(
      std::get<PeerFailed>(bad_name).text(),
      "Sync database path is not valid UTF-8: " + tmp.path().string() + "/bad\xEF\xBF\xBD.db");
}

// A file that a writer keeps changing is waited for, and then left for a later pass; one written
// a moment ago is read once it has been left alone.
TEST(OpenPeerDatastore, AFileBeingWrittenIsWaitedForAndNeverTrusted) {
  TempDir tmp;
  const fs::path db = tmp.path() / "busy.db";
  make_peer_db(db);
  // Shared with the writer thread, which runs until the test clears it.
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 0; writing; ++i) {
      // The temporary stream closes at the end of the statement, so each byte reaches the file at
      // once and changes its size.
      std::fstream(db, std::ios::in | std::ios::out | std::ios::binary).seekp(0, std::ios::end)
          << char(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The looks are 10 ms apart and the writes about 5 ms, so the file keeps differing and the 100
  // ms of quiet start over. After 400 ms the wait gives up, and that ends the opening without
  // another attempt.
  const PeerQuiet wait{std::chrono::milliseconds(100), std::chrono::milliseconds(400)};
  auto busy = open_peer_datastore(db, wait);
  // The writer is stopped and joined before the first ASSERT: one that failed earlier would return
  // with the thread still joinable, and its destructor would end the whole program.
  writing = false;
  writer.join();
  ASSERT_TRUE(std::holds_alternative<PeerNotReady>(busy));
  EXPECT_EQ(std::get<PeerNotReady>(busy).text(),
            db.string() +
                " kept changing while it was opened (its device or a file-sync tool is writing "
                "it): it is pulled at a later pass");

  const auto started = std::chrono::steady_clock::now();
  auto quiet = wait_until_quiet(db, wait);
  ASSERT_TRUE(quiet.has_value());
  ASSERT_TRUE(quiet->has_value());
  // The last write was a moment ago, so the file is watched, and the quiet time counts from the
  // first look inside the call, which comes after `started`.
  EXPECT_GE(std::chrono::steady_clock::now() - started, wait.quiet);
  EXPECT_EQ(**quiet, platform::file_identity(db).value());
  // The file has now been quiet for long enough to be opened without a wait. The bytes appended at
  // its end do not keep SQLite from reading the database before them.
  auto opened = open_peer_datastore(db, wait);
  ASSERT_TRUE(std::holds_alternative<PeerOpened>(opened));
  (void)std::get<PeerOpened>(opened).store.close();
}

// A FIFO where a database is expected (put there by anyone who can write the sync folder) is
// refused at once, never waited on: as a peer, and as the own staging file or its journals.
TEST(SyncDatabases, AFifoIsRefusedWithoutWaiting) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "dev2" / "x.db";
  fs::create_directories(fifo.parent_path());
  ASSERT_TRUE(zv::testing::make_fifo(fifo));
  // The regular-file check comes before the test for 0 bytes; otherwise a FIFO that reports size 0
  // would pass as a copy that has not arrived.
  auto peer = open_peer_datastore(fifo, kShortQuiet);
  ASSERT_TRUE(std::holds_alternative<PeerFailed>(peer));
  EXPECT_EQ(std::get<PeerFailed>(peer).text(),
            "Failed to open remote db " + fifo.string() + ": is a FIFO, not a regular file");

  // For the two journal names test.db itself is missing. Each of the three paths is checked on its
  // own, so a FIFO beside a database yet to be created is found as well.
  for (const char* name : {"test.db", "test.db-wal", "test.db-shm"}) {
    TempDir base;
    const fs::path file = base.path() / "dev1" / name;
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(zv::testing::make_fifo(file));
    auto own = create_staging_datastore(base.path(), "dev1");
    ASSERT_FALSE(own.has_value()) << name;
    EXPECT_EQ(own.error().text(),
              "Refusing to use " + file.string() + ": it is a FIFO, not a regular file");
  }
}

// Should a FIFO appear after the checks, the engine's own open still does not wait on it.
TEST(SyncDatabases, TheEngineNeverWaitsInOpen) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "late.db";
  ASSERT_TRUE(zv::testing::make_fifo(fifo));
  // Opening a FIFO normally blocks until its other end is opened, so a wrong open would hang here
  // rather than fail. Both the read-only and the read-write way are tried.
  EXPECT_FALSE(datastore::open_read_only_connection(fifo.string()).has_value());
  EXPECT_FALSE(SqliteConnection::open(fifo.string(), SqliteConnection::kOpenReadWrite).has_value());
}

TEST(CloseDatastore, AStoppedWorkerIsLoggedAndTheCallerGoesOn) {
  TempDir tmp;
  Datastore store = datastore::new_datastore((tmp.path() / "a.db").string(), false).value();
  ASSERT_TRUE(store.close().has_value());
  // Begun after the first close, so the warning can only come from the second, which fails and
  // returns instead of waiting for a reply.
  LogCapture log;
  EXPECT_FALSE(store.close().has_value());
  EXPECT_TRUE(log.contains("[warning] [zv_datastore::worker] Error closing database: "));
}

}  // namespace
}  // namespace zv::sync
