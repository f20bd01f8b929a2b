// Bringing legacy android bucket names up to date.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "datastore/datastore_instance.h"
#include "datastore/testing/sql_test_support.h"

namespace zv::datastore {
namespace {

using models::Event;
using testing::at;
using testing::event_at;
using testing::LogCapture;
using testing::seconds;
using testing::Store;

// The two names differ in the prefix alone; the host suffix "_host1" has to survive the move,
// which is why the tests look the result up under kCurrent.
const std::string kLegacy = "zv-watcher-android-test_host1";
const std::string kCurrent = "zv-watcher-android_host1";

// Counts through get_events with neither bounds nor limit. A failed read is recorded as a test
// failure and counted as 0, so the caller carries on instead of dereferencing an error.
size_t events_in(Store& s, const std::string& bucket) {
  auto events =
      s.instance.get_events(s.conn, bucket, std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(events);
  return events ? events->size() : 0;
}

TEST(AndroidMergeTest, NoLegacyBucketDoesNothing) {
  Store s;
  s.add_bucket("zv-watcher-window");
  // Only at the start counts as the legacy prefix.
  s.add_bucket("x-zv-watcher-android-test_host1");
  LogCapture logs;
  // The result counts legacy buckets that were dealt with completely. The start message is logged
  // even when there is nothing to migrate.
  EXPECT_EQ(s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats).value(), 0);
  EXPECT_TRUE(
      logs.contains("Migrating 'zv-watcher-android-test' bucket names to 'zv-watcher-android'"));
  EXPECT_TRUE(s.instance.get_bucket("x-zv-watcher-android-test_host1"));
}

TEST(AndroidMergeTest, LegacyBucketWithAFreeNameIsRenamed) {
  Store s;
  s.add_bucket(kLegacy);
  s.insert(kLegacy, {event_at(at(10), seconds(60))});
  s.heartbeats[kLegacy] = event_at(at(10), seconds(60));
  LogCapture logs;
  EXPECT_EQ(s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats).value(), 1);
  EXPECT_TRUE(logs.contains("Renamed legacy bucket '" + kLegacy + "' to '" + kCurrent + "'"));
  EXPECT_FALSE(s.instance.get_bucket(kLegacy));
  EXPECT_EQ(events_in(s, kCurrent), 1u);
  // The heartbeat cache is keyed by bucket name, so an entry left under the old name would outlive
  // its bucket.
  EXPECT_FALSE(s.heartbeats.contains(kLegacy));
}

// Legacy and current events as (start minute, length in minutes) after 10:00.
struct Span {
  // May be negative: {-60, 60} runs from 9:00 to 10:00.
  int start;
  int minutes;
};

// Runs each layout of events against a fresh store. The split between moved and remaining events
// decides the return value, the log line and whether the legacy bucket survives.
TEST(AndroidMergeTest, OverlappingEventsStayAndTheRestMove) {
  struct Case {
    std::string name;
    std::vector<Span> legacy;
    std::vector<Span> current;
    size_t left_in_legacy;  // 0: merged whole and deleted
  };
  // Conflicts are also looked for among the legacy events themselves: 10:00-10:30 and 10:10-10:40
  // both stay, though the current event starts at 11:40. Sharing an endpoint is no conflict, so
  // 9:00-10:00 moves next to 10:00-10:30. An instant at 10:30 within 10:00-11:00 stays, while one
  // at exactly 10:00 moves.
  const Case cases[] = {
      {"no overlaps", {{0, 10}, {20, 10}}, {{40, 10}}, 0},
      {"current event inside a legacy one", {{0, 60}}, {{30, 15}}, 1},
      {"touching events do not conflict", {{-60, 60}}, {{0, 30}}, 0},
      {"two legacy events overlapping each other", {{0, 30}, {10, 30}}, {{100, 10}}, 2},
      {"an instant inside a current event", {{30, 0}}, {{0, 60}}, 1},
      {"an instant at a current event's start", {{0, 0}}, {{0, 60}}, 0},
      {"one conflicting, one free", {{0, 60}, {120, 5}}, {{30, 5}}, 1},
      {"two instants at the same time", {{5, 0}, {5, 0}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.add_bucket(kLegacy);
    s.add_bucket(kCurrent);
    std::vector<Event> legacy, current;
    for (Span span : c.legacy) {
      legacy.push_back(event_at(models::datetime_add(at(10), seconds(span.start * 60)),
                                seconds(span.minutes * 60), {{"from", "legacy"}}));
    }
    for (Span span : c.current) {
      current.push_back(event_at(models::datetime_add(at(10), seconds(span.start * 60)),
                                 seconds(span.minutes * 60), {{"from", "current"}}));
    }
    s.insert(kLegacy, legacy);
    if (!current.empty()) s.insert(kCurrent, current);
    // Seeded so that the check after the merge means something: the entry has to go even in the
    // cases where no event moves.
    s.heartbeats[kCurrent] = event_at(at(9), seconds(1));

    LogCapture logs;
    int64_t merged = s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats).value();
    EXPECT_FALSE(s.heartbeats.contains(kCurrent));
    // No event may be lost or doubled. For "one conflicting, one free" that is 2 + 1 - 1 = 2
    // events in the current bucket and 1 left behind.
    EXPECT_EQ(events_in(s, kCurrent), c.legacy.size() + c.current.size() - c.left_in_legacy);
    if (c.left_in_legacy == 0) {
      EXPECT_EQ(merged, 1);
      EXPECT_FALSE(s.instance.get_bucket(kLegacy));
      EXPECT_TRUE(logs.contains("Merged legacy bucket '" + kLegacy + "' into '" + kCurrent + "'"));
    } else {
      // A partial merge does not count towards the result, although events may have moved.
      EXPECT_EQ(merged, 0);
      EXPECT_EQ(events_in(s, kLegacy), c.left_in_legacy);
      EXPECT_TRUE(logs.contains(fmt::format(
          "Partially merged '{}' into '{}'; {} overlapping event(s) remain in the legacy bucket",
          kLegacy, kCurrent, c.left_in_legacy)));
      // A second run moves nothing more.
      EXPECT_EQ(s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats).value(), 0);
      EXPECT_EQ(events_in(s, kLegacy), c.left_in_legacy);
    }
    // The cache was reloaded: the current bucket's bounds cover what moved.
    auto bucket = s.instance.get_bucket(kCurrent).value();
    // The case with two instants has no current events, so there a start can come from the moved
    // events alone. The second half excuses the cases in which nothing moved.
    EXPECT_TRUE(bucket.metadata.start || c.legacy.size() == c.left_in_legacy);
  }
}

// SQLite authorizer callback. For SQLITE_DELETE the third argument is the table name; for other
// actions it can be null, and building a string_view from null is undefined, hence the check
// order. Deletes from other tables pass, so moving events is not hindered.
int refuse_bucket_deletes(void*, int action, const char* table, const char*, const char*,
                          const char*) {
  return action == SQLITE_DELETE && table != nullptr && std::string_view(table) == "buckets"
             ? SQLITE_DENY
             : SQLITE_OK;
}

// The legacy event covers 10:00-10:10 and the current one 11:00-11:10, so nothing conflicts and
// the merge gets as far as removing the legacy bucket.
TEST(AndroidMergeTest, AFailureMidwayLeavesTheCacheAsTheDatabaseIs) {
  Store s;
  s.add_bucket(kLegacy);
  s.add_bucket(kCurrent);
  s.insert(kLegacy, {event_at(at(10), seconds(600))});
  s.insert(kCurrent, {event_at(at(11), seconds(600))});
  // The events move, then the emptied legacy bucket cannot be removed.
  sqlite3_set_authorizer(s.conn.handle(), refuse_bucket_deletes, nullptr);
  auto merged = s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats);
  // Taken off again before the assertions, so that the reads below run without the callback.
  sqlite3_set_authorizer(s.conn.handle(), nullptr, nullptr);
  ASSERT_FALSE(merged);
  EXPECT_TRUE(
      merged.error().text().starts_with("Failed to remove merged bucket '" + kLegacy + "': "))
      << merged.error().text();
  // The move is kept despite the error, so the cached bounds must span both events, 10:00 to
  // 11:10.
  EXPECT_EQ(events_in(s, kCurrent), 2u);
  auto current = s.instance.get_bucket(kCurrent).value();
  EXPECT_EQ(current.metadata.start, at(10));
  EXPECT_EQ(current.metadata.end, at(11, 10));
  auto legacy = s.instance.get_bucket(kLegacy).value();
  // The legacy bucket still exists but is empty, which shows as unset bounds.
  EXPECT_FALSE(legacy.metadata.start);
  EXPECT_FALSE(legacy.metadata.end);
}

TEST(AndroidMergeTest, ManyEventsMoveInBatches) {
  Store s;
  s.add_bucket(kLegacy);
  s.add_bucket(kCurrent);
  std::vector<Event> legacy;
  // Events of 5 seconds every 10 seconds leave gaps of 5, so none conflict and all 1200 must
  // arrive; the last one starts 11990 seconds after the first.
  for (int i = 0; i < 1200; ++i)
    legacy.push_back(event_at(models::datetime_add(at(0), seconds(i * 10)), seconds(5)));
  s.insert(kLegacy, legacy);
  EXPECT_EQ(s.instance.merge_legacy_android_buckets(s.conn, s.heartbeats).value(), 1);
  EXPECT_EQ(events_in(s, kCurrent), 1200u);
  EXPECT_FALSE(s.instance.get_bucket(kLegacy));
}

}  // namespace
}  // namespace zv::datastore
