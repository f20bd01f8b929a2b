// Bucket operations of the SQL layer.
#include <gtest/gtest.h>

#include "datastore/datastore_instance.h"
#include "datastore/testing/sql_test_support.h"
#include "datastore/time_encoding.h"

namespace zv::datastore {
namespace {

using testing::at;
using testing::event_at;
using testing::LogCapture;
using testing::seconds;
using testing::Store;

// Reads the first column of the first row, so the SQL must return at least one row, as count(*)
// does. It asks the database directly and can thus disagree with the cache.
int64_t count_rows(SqliteConnection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->step().value());
  return stmt->get_int64(0).value();
}

// Leaves the creation time, events and row id unset; tests that care about them set their own.
models::Bucket bucket_named(const std::string& id) {
  models::Bucket b;
  b.id = id;
  b.type = "window";
  b.client = "watcher";
  b.hostname = "host";
  return b;
}

TEST(BucketsTest, CreateStoresTheRowAndCachesIt) {
  Store s;
  LogCapture logs;
  models::Bucket b = bucket_named("b1");
  b.created = models::datetime_from_civil(2024, 3, 5, 14, 7, 9, 250'000'000);
  // Given with "z" first on purpose: the stored text must come out with its keys in sorted order.
  b.data = {{"z", 1}, {"a", "x"}};
  ASSERT_TRUE(s.instance.create_bucket(s.conn, b));
  EXPECT_TRUE(logs.contains("Created bucket b1"));

  auto stmt = s.conn.prepare("SELECT id, name, type, client, hostname, created, data FROM buckets");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  // The 250,000,000 nanoseconds appear as ".250", followed by an explicit UTC offset.
  EXPECT_EQ(stmt->get_text(5).value(), "2024-03-05 14:07:09.250+00:00");
  EXPECT_EQ(stmt->get_text(6).value(), "{\"a\":\"x\",\"z\":1}");
  auto cached = s.instance.get_bucket("b1").value();
  // The cached row id has to match the table, because later deletes and event queries go by it.
  EXPECT_EQ(cached.bid, stmt->get_int64(0).value());
  EXPECT_EQ(cached.created, b.created);
  EXPECT_FALSE(cached.events);
}

TEST(BucketsTest, CreateWithoutCreatedUsesNow) {
  Store s;
  // The clock is read on both sides of the call, so the test needs no fixed time: the creation
  // time must fall between the two readings.
  models::DateTime before = models::datetime_now();
  ASSERT_TRUE(s.instance.create_bucket(s.conn, bucket_named("b1")));
  models::DateTime after = models::datetime_now();
  auto created = s.instance.get_bucket("b1")->created.value();
  EXPECT_LE(before, created);
  EXPECT_LE(created, after);
  // The stored text reads back as the cached time.
  ASSERT_TRUE(s.instance.get_stored_buckets(s.conn));
  EXPECT_EQ(s.instance.get_bucket("b1")->created, created);
}

// Covers times that are easy to lose in a text form: a leap second with a fraction, both ends of
// the year range, a negative year, a year of five digits, and fractions down to a single
// nanosecond.
TEST(BucketsTest, EveryCreationTimeReadsBackWhenTheStoreReopens) {
  const models::DateTime cases[] = {
      *models::datetime_from_civil(2024, 3, 5, 14, 7, 9, 250'000'000),
      *models::datetime_from_civil(2016, 12, 31, 23, 59, 60, 500'000'000),  // a leap second
      *models::datetime_from_civil(models::kMaxYear, 12, 31, 23, 59, 59, 999'999'999),
      *models::datetime_from_civil(models::kMinYear, 1, 1, 0, 0, 0, 1),
      *models::datetime_from_civil(-1, 6, 1),
      *models::datetime_from_civil(12345, 6, 1, 0, 0, 0, 1000),
  };
  Store s;
  for (size_t i = 0; i < std::size(cases); ++i) {
    models::Bucket b = bucket_named("b" + std::to_string(i));
    b.created = cases[i];
    ASSERT_TRUE(s.instance.create_bucket(s.conn, b));
  }
  // Loading replaces the cached buckets with what the stored text parses to. Without it, the
  // comparison below would see the values that create_bucket had cached.
  auto reloaded = s.instance.get_stored_buckets(s.conn);
  ASSERT_TRUE(reloaded) << to_string(reloaded.error());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.instance.get_bucket("b" + std::to_string(i))->created, cases[i]) << i;
  }
}

TEST(BucketsTest, CreatingAnExistingIdChangesNothing) {
  Store s;
  s.add_bucket("b1", "first");
  models::Bucket again = bucket_named("b1");
  // A different host name makes an overwrite visible in the cache; the row count does the same for
  // the table.
  again.hostname = "second";
  EXPECT_EQ(s.instance.create_bucket(s.conn, again).error(),
            DatastoreError::bucket_already_exists("b1"));
  EXPECT_EQ(s.instance.get_bucket("b1")->hostname, "first");
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM buckets"), 1);
}

TEST(BucketsTest, CreateWithEventsStoresTheReadableOnesAndSpansThem) {
  Store s;
  models::Bucket b = bucket_named("b1");
  // Two of the four entries are events. The absent one and the unreadable number 42 are skipped
  // without an error, so two rows are stored, and the bounds run from 10:00 to 12:00 plus 30
  // seconds.
  b.events =
      models::TryVec{{event_at(at(10), seconds(60)), models::TryParseNotPresent{},
                      models::TryParseUnparsed{models::Json(42)}, event_at(at(12), seconds(30))}};
  ASSERT_TRUE(s.instance.create_bucket(s.conn, b));
  auto cached = s.instance.get_bucket("b1").value();
  EXPECT_EQ(cached.metadata.start, at(10));
  EXPECT_EQ(cached.metadata.end, at(12, 0, 30));
  EXPECT_FALSE(cached.events);
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM events"), 2);
}

TEST(BucketsTest, CreateWithAnEventThatCannotBeStoredKeepsTheEarlierOnes) {
  Store s;
  models::Bucket b = bucket_named("b1");
  // A duration of this length has no int64 nanosecond count, so converting it fails before a row
  // is written.
  models::Event too_long =
      event_at(at(11), models::Duration{std::numeric_limits<int64_t>::max(), 0});
  b.events = models::TryVec::from_events(
      {event_at(at(10), seconds(1)), too_long, event_at(at(12), seconds(1))});
  auto created = s.instance.create_bucket(s.conn, b);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(),
            DatastoreError::internal_error("Failed to convert duration to nanoseconds"));
  EXPECT_TRUE(s.instance.get_bucket("b1"));
  // The event at 10:00 comes before the failing one and stays. The one at 12:00 comes after it and
  // is not reached.
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM events"), 1);
}

TEST(BucketsTest, DeleteRemovesTheBucketItsEventsAndItsCachedHeartbeat) {
  Store s;
  s.add_bucket("b1");
  s.add_bucket("b2");
  s.insert("b1", {event_at(at(10), seconds(1)), event_at(at(11), seconds(1))});
  // The event in b2 shows that the delete is limited to one bucket: of three events, exactly this
  // one must remain.
  s.insert("b2", {event_at(at(10), seconds(1))});
  s.heartbeats["b1"] = event_at(at(11), seconds(1));
  ASSERT_TRUE(s.instance.delete_bucket(s.conn, "b1", s.heartbeats));
  EXPECT_FALSE(s.instance.get_bucket("b1"));
  EXPECT_FALSE(s.heartbeats.contains("b1"));
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM events"), 1);
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM buckets"), 1);
  // Deleting again fails at the cache lookup, which proves that the bucket was dropped there too.
  EXPECT_EQ(s.instance.delete_bucket(s.conn, "b1", s.heartbeats).error(),
            DatastoreError::no_such_bucket("b1"));
}

TEST(BucketsTest, RenameChecksBothIdsAndMovesTheBucket) {
  struct Case {
    std::string from;
    std::string to;
    // Unset means that the rename must succeed.
    std::optional<DatastoreError> error;
  };
  // Both ids are checked: the target may not exist yet, which includes the bucket's own name, and
  // the source must exist.
  const Case cases[] = {
      {"old", "new", std::nullopt},
      {"old", "other", DatastoreError::bucket_already_exists("other")},
      {"old", "old", DatastoreError::bucket_already_exists("old")},
      {"missing", "new", DatastoreError::no_such_bucket("missing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    Store s;
    s.add_bucket("old");
    s.add_bucket("other");
    s.insert("old", {event_at(at(10), seconds(5))});
    s.heartbeats["old"] = event_at(at(10), seconds(5));
    // An entry can be cached under a name that has no bucket. The rename must clear it, or the
    // renamed bucket would start out with a foreign last event.
    s.heartbeats["new"] = event_at(at(9), seconds(5));
    // Remembered because the events point at this row id; were it to change, they would be cut off
    // from the bucket.
    const int64_t bid = *s.instance.get_bucket("old")->bid;
    LogCapture logs;
    auto renamed = s.instance.rename_bucket(s.conn, c.from, c.to, s.heartbeats);
    if (c.error) {
      ASSERT_FALSE(renamed);
      EXPECT_EQ(renamed.error(), *c.error);
      EXPECT_TRUE(s.instance.get_bucket("old"));
      // What follows describes a successful rename, so the failing cases stop here with "old"
      // still in place.
      continue;
    }
    ASSERT_TRUE(renamed) << to_string(renamed.error());
    EXPECT_TRUE(logs.contains("Renamed bucket 'old' to 'new'"));
    EXPECT_FALSE(s.instance.get_bucket("old"));
    auto moved = s.instance.get_bucket("new").value();
    EXPECT_EQ(moved.id, "new");
    EXPECT_EQ(moved.bid, bid);
    EXPECT_FALSE(s.heartbeats.contains("old"));
    EXPECT_FALSE(s.heartbeats.contains("new"));
    auto events =
        s.instance.get_events(s.conn, "new", std::nullopt, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(events);
    // The event is found under the new name although the rename did not write to the events table.
    EXPECT_EQ(events->size(), 1u);
  }
}

TEST(BucketsTest, MigrateHostnameRewritesOnlyTheTwoSpellings) {
  Store s;
  s.add_bucket("a", "unknown");
  s.add_bucket("b", "Unknown");
  // Neither of the two accepted spellings, so it must come through unchanged, just like a real
  // host name.
  s.add_bucket("c", "UNKNOWN");
  s.add_bucket("d", "laptop");
  LogCapture logs;
  EXPECT_EQ(s.instance.migrate_hostname(s.conn, "desk").value(), 2);
  EXPECT_TRUE(logs.contains("Migrating hostname from 'unknown'/'Unknown' to 'desk'"));
  EXPECT_TRUE(logs.contains("Migrated hostname for 2 bucket(s)"));
  EXPECT_EQ(s.instance.get_bucket("a")->hostname, "desk");
  EXPECT_EQ(s.instance.get_bucket("b")->hostname, "desk");
  EXPECT_EQ(s.instance.get_bucket("c")->hostname, "UNKNOWN");
  EXPECT_EQ(s.instance.get_bucket("d")->hostname, "laptop");

  // The first run left no bucket with either spelling, so the second takes the branch that logs
  // instead of reloading.
  EXPECT_EQ(s.instance.migrate_hostname(s.conn, "desk").value(), 0);
  EXPECT_TRUE(
      logs.contains("No buckets with hostname 'unknown'/'Unknown' found; nothing to migrate"));
}

TEST(BucketsTest, DeleteEventsByIdRefreshesBoundsAndForgetsTheCachedHeartbeat) {
  Store s;
  s.add_bucket("b1");
  s.add_bucket("b2");
  auto stored = s.insert("b1", {event_at(at(10), seconds(60)), event_at(at(11), seconds(60)),
                                event_at(at(12), seconds(60))});
  auto other = s.insert("b2", {event_at(at(9), seconds(1))});
  // The cached heartbeat is one of the events about to be deleted. Kept, it would stand for a row
  // that no longer exists.
  s.heartbeats["b1"] = stored[2];

  // The id of another bucket's event and an unknown id delete nothing.
  ASSERT_TRUE(s.instance.delete_events_by_id(s.conn, "b1", {*other[0].id, 9999, *stored[2].id},
                                             s.heartbeats));
  EXPECT_FALSE(s.heartbeats.contains("b1"));
  auto b1 = s.instance.get_bucket("b1").value();
  EXPECT_EQ(b1.metadata.start, at(10));
  // With the 12:00 event gone, the latest end is that of the 11:00 event, 60 seconds later at
  // 11:01.
  EXPECT_EQ(b1.metadata.end, at(11, 1));
  // Counted in the table to show that b2 kept its event although its id was in the list.
  EXPECT_EQ(count_rows(s.conn, "SELECT count(*) FROM events WHERE bucketrow = " +
                                   std::to_string(*s.instance.get_bucket("b2")->bid)),
            1);

  ASSERT_TRUE(
      s.instance.delete_events_by_id(s.conn, "b1", {*stored[0].id, *stored[1].id}, s.heartbeats));
  b1 = s.instance.get_bucket("b1").value();
  // No rows are left, so both bounds must be unset and not keep their last values.
  EXPECT_FALSE(b1.metadata.start);
  EXPECT_FALSE(b1.metadata.end);
  EXPECT_EQ(s.instance.delete_events_by_id(s.conn, "nope", {1}, s.heartbeats).error(),
            DatastoreError::no_such_bucket("nope"));
}

}  // namespace
}  // namespace zv::datastore
