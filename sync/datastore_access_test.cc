/*
 * Exercises the database adapter on a real file in a temporary folder. Writes are checked from
 * outside, by counting rows over a second connection, while reads are checked through the adapter
 * itself. The remaining tests pin down the error form of each operation and the behaviour once the
 * store has been closed.
 */
#include "sync/datastore_access.h"

#include <gtest/gtest.h>

#include "datastore/testing/sql_test_support.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

using datastore::Datastore;
using datastore::DatastoreErrorKind;
using datastore::SqliteConnection;
using datastore::testing::TempDir;
using testing::make_bucket;

models::Event event_at(unsigned hour, models::Json data = {{"k", "v"}}) {
  models::Event e;
  e.timestamp = *models::datetime_from_civil(2024, 1, 1, hour);
  e.duration = models::duration_from_secs(60);
  e.data = std::move(data);
  return e;
}

class DatastoreAccessTest : public ::testing::Test {
 protected:
  // What another connection finds in the file: the rows a commit has put there.
  int64_t rows_in_file(const std::string& table) {
    // A separate connection can't see rows of a transaction still open in the store, so a write
    // that skipped its commit would show up as a count that is too low.
    auto conn = SqliteConnection::open(path_, SqliteConnection::kOpenReadOnly);
    EXPECT_TRUE(conn.has_value());
    auto stmt = conn->prepare("SELECT count(*) FROM " + table);
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->step().value_or(false));
    // The fallback of -1 can't be mistaken for a real row count.
    return stmt->get_int64(0).value_or(-1);
  }

  // Members are initialised in this order, and each needs the one before: the path lies in the
  // folder, the store opens the path, and the adapter refers to the store.
  TempDir tmp_;
  std::string path_ = tmp_.file("store.db");
  Datastore store_ = datastore::new_datastore(path_, false).value();
  DatastoreAccess access_{store_};
};

TEST_F(DatastoreAccessTest, WritesAreCommittedWhenTheyReturn) {
  EXPECT_EQ(access_.fmt(), "Datastore()");
  ASSERT_TRUE(access_.create_bucket(make_bucket("b")).has_value());
  EXPECT_EQ(rows_in_file("buckets"), 1);
  ASSERT_TRUE(access_.insert_events("b", {event_at(10), event_at(12)}).has_value());
  EXPECT_EQ(rows_in_file("events"), 2);
  // The last event runs from 12:00 to 12:01, so this heartbeat comes almost two hours later, far
  // beyond the 60 second pulse time. It is therefore stored as a third row, even though its data
  // is the same.
  ASSERT_TRUE(access_.heartbeat("b", event_at(14), 60).has_value());
  EXPECT_EQ(rows_in_file("events"), 3);
  auto events = access_.get_events("b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 3u);
  // Events come newest first: index 0 is the one at 14:00 and index 2 the one at 10:00, which is
  // deleted next.
  EXPECT_EQ((*events)[0].timestamp, event_at(14).timestamp);
  ASSERT_TRUE((*events)[2].id.has_value());
  ASSERT_TRUE(access_.delete_events("b", {*(*events)[2].id}).has_value());
  EXPECT_EQ(rows_in_file("events"), 2);
  EXPECT_EQ(access_.get_event_count("b"), 2);
  // Events at 12:00 and 14:00 lie after the start of 11:00, and a limit of 1 keeps the newest.
  auto limited = access_.get_events("b", event_at(11).timestamp, std::nullopt, 1);
  ASSERT_TRUE(limited.has_value());
  ASSERT_EQ(limited->size(), 1u);
  EXPECT_EQ((*limited)[0].timestamp, event_at(14).timestamp);
  auto buckets = access_.get_buckets();
  ASSERT_TRUE(buckets.has_value());
  ASSERT_EQ(buckets->count("b"), 1u);
  // The start has moved to 12:00 because the 10:00 event is gone.
  EXPECT_EQ(buckets->at("b").metadata.start, event_at(12).timestamp);
  auto bucket = access_.get_bucket("b");
  ASSERT_TRUE(bucket.has_value());
  EXPECT_EQ(bucket->hostname, "h");
}

// The bucket has to exist, since a write to an unknown bucket fails. With no events to handle, the
// forced commit still has to succeed.
TEST_F(DatastoreAccessTest, EmptyListsStillSucceed) {
  ASSERT_TRUE(access_.create_bucket(make_bucket("b")).has_value());
  EXPECT_TRUE(access_.insert_events("b", {}).has_value());
  EXPECT_TRUE(access_.delete_events("b", {}).has_value());
}

TEST_F(DatastoreAccessTest, FailuresKeepTheirFormPerOperation) {
  ASSERT_TRUE(access_.create_bucket(make_bucket("b")).has_value());
  auto again = access_.create_bucket(make_bucket("b"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, DatastoreErrorKind::BucketAlreadyExists);
  // The error's own text is just the bucket id, so callers need the kind to know what went wrong.
  EXPECT_EQ(again.error().text(), "b");
  auto missing = access_.get_bucket("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), datastore::DatastoreError::no_such_bucket("nope"));

  const std::string no_bucket = "NoSuchBucket(\"nope\")";
  EXPECT_EQ(access_.get_events("nope", std::nullopt, std::nullopt, std::nullopt).error(),
            no_bucket);
  EXPECT_EQ(access_.insert_events("nope", {event_at(1)}).error(), no_bucket);
  EXPECT_EQ(access_.get_event_count("nope").error(), no_bucket);
  EXPECT_EQ(access_.heartbeat("nope", event_at(1), 5).error(), no_bucket);
  EXPECT_EQ(access_.delete_events("nope", {1}).error(), no_bucket);
}

// The store object stays alive, as the adapter's reference requires, but its worker has stopped.
// Even the insertion of an empty list fails, which shows that it still reaches the store instead
// of returning early.
TEST(DatastoreAccess, AGoneWorkerFailsEveryOperation) {
  TempDir tmp;
  Datastore store = datastore::new_datastore(tmp.file("a.db"), false).value();
  ASSERT_TRUE(store.close().has_value());
  DatastoreAccess access(store);
  const std::string gone =
      "InternalError(\"Failed to send request, datastore worker is gone: SendError\")";
  EXPECT_EQ(access.get_buckets().error(), gone);
  EXPECT_EQ(access.get_bucket("b").error().kind, DatastoreErrorKind::InternalError);
  EXPECT_EQ(access.create_bucket(make_bucket("b")).error().kind, DatastoreErrorKind::InternalError);
  EXPECT_EQ(access.insert_events("b", {}).error(), gone);
}

}  // namespace
}  // namespace zv::sync
