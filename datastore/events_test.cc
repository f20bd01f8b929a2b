// Event operations of the SQL layer: inserts, ranged reads, counts, get by id, heartbeats.
#include <gtest/gtest.h>

#include <limits>

#include "datastore/datastore_instance.h"
#include "datastore/range_index.h"
#include "datastore/testing/sql_test_support.h"
#include "datastore/time_encoding.h"

namespace zv::datastore {
namespace {

using models::DateTime;
using models::Event;
using models::Json;
using testing::at;
using testing::event_at;
using testing::LogCapture;
using testing::seconds;
using testing::Store;

// Runs the SQL event operations against a store with two buckets and checks both the returned
// values and the rows left in the events table. Most tests insert through the store s, call
// s.instance with s.conn, then compare the answer with raw rows or with the bucket's time bounds.
// Heartbeat tests also share s.heartbeats, the cache of last events, so the order of their calls
// decides whether the cache or the database supplies the event to merge into. One test needs no
// database and checks only the choice between the start and end index.
struct Row {
  int64_t id;
  int64_t bucketrow;
  int64_t start;
  int64_t end;
  std::string data;
};

// Reads the table with plain SQL, past the datastore calls under test, so a bug in their reading
// cannot hide a bug in their writing. The order by id is what lets tests address rows by position:
// index 0 is the lowest id, whichever bucket it belongs to.
std::vector<Row> rows(SqliteConnection& conn) {
  auto stmt =
      conn.prepare("SELECT id, bucketrow, starttime, endtime, data FROM events ORDER BY id");
  EXPECT_TRUE(stmt);
  std::vector<Row> out;
  while (stmt->step().value()) {
    out.push_back({stmt->get_int64(0).value(), stmt->get_int64(1).value(),
                   stmt->get_int64(2).value(), stmt->get_int64(3).value(),
                   stmt->get_text(4).value()});
  }
  return out;
}

std::vector<int64_t> ids_of(const std::vector<Event>& events) {
  std::vector<int64_t> ids;
  // An event without an id becomes -1, so a listing that loses ids shows up as a mismatch in the
  // comparison instead of an exception.
  for (const Event& e : events) ids.push_back(e.id.value_or(-1));
  return ids;
}

// GoogleTest builds a new fixture object for each test, so rows, ids and cached heartbeats do not
// carry over from one test to the next.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.add_bucket("b1");
    s.add_bucket("b2");
  }
  // Lists events of b1 only, with clipping on unless a test turns it off. A failed query is
  // recorded as a test failure and yields an empty vector, so the test goes on; a check for an
  // empty result therefore also proves that the query succeeded.
  std::vector<Event> get(std::optional<DateTime> start, std::optional<DateTime> end,
                         std::optional<uint64_t> limit = std::nullopt, bool clip = true) {
    auto events = s.instance.get_events(s.conn, "b1", start, end, limit, clip);
    EXPECT_TRUE(events) << to_string(events.error());
    return events ? *events : std::vector<Event>{};
  }
  int64_t bid(const std::string& id) { return *s.instance.get_bucket(id)->bid; }

  Store s;
};

// Checks the exact stored form. at(10) is 1704103200 s after 1970, and 5 s more gives the end. The
// keys go in as b, a and are stored sorted as a, b. The second event starts half a second before
// 1970, at -500,000,000 ns; its duration of -10 s puts the end at -10,500,000,000 ns, below its
// start.
TEST_F(EventsTest, InsertGivesIdsInOrderAndStoresNanoseconds) {
  auto stored =
      s.insert("b1", {event_at(at(10), seconds(5), {{"b", 2}, {"a", 1}}),
                      event_at(*models::datetime_from_civil(1969, 12, 31, 23, 59, 59, 500'000'000),
                               models::Duration{-10, 0})});
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_LT(*stored[0].id, *stored[1].id);
  auto stored_rows = rows(s.conn);
  ASSERT_EQ(stored_rows.size(), 2u);
  EXPECT_EQ(stored_rows[0].start, 1704103200000000000);
  EXPECT_EQ(stored_rows[0].end, 1704103205000000000);
  EXPECT_EQ(stored_rows[0].data, "{\"a\":1,\"b\":2}");
  EXPECT_EQ(stored_rows[1].start, -500'000'000);
  EXPECT_EQ(stored_rows[1].end, -10'500'000'000);
  // A negative duration reads back as it was stored.
  auto back = s.instance.get_event(s.conn, "b1", *stored[1].id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->duration, (models::Duration{-10, 0}));
  EXPECT_EQ(back->timestamp, stored[1].timestamp);
}

TEST_F(EventsTest, AnIdOfTheSameBucketReplacesButAnotherBucketsIdIsNeverTakenOver) {
  auto first = s.insert("b1", {event_at(at(10), seconds(5), {{"v", 1}})});
  auto theirs = s.insert("b2", {event_at(at(8), seconds(5), {{"v", "b2"}})});

  Event replacement = event_at(at(10), seconds(9), {{"v", 2}});
  replacement.id = first[0].id;
  auto replaced = s.insert("b1", {replacement});
  EXPECT_EQ(replaced[0].id, first[0].id);

  // Ids come from one table shared by all buckets, so an event for b1 can carry the id of a row in
  // b2. The insert must then ignore that id and give out a new one; replacing by id alone would
  // overwrite the other bucket's row.
  Event intruder = event_at(at(12), seconds(1), {{"v", "intruder"}});
  intruder.id = theirs[0].id;
  auto stored = s.insert("b1", {intruder});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].id, theirs[0].id);

  auto all = rows(s.conn);
  // Three rows for four inserted events: the replacement took over its old row, b2 kept its own,
  // and the event with the foreign id got a third.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].data, "{\"v\":2}");
  EXPECT_EQ(all[1].bucketrow, bid("b2"));
  EXPECT_EQ(all[1].data, "{\"v\":\"b2\"}");
  EXPECT_EQ(all[2].bucketrow, bid("b1"));
}

// The replacement stands between two fresh events, so the batch has to switch between giving out
// ids and keeping one, and still return the results in input order.
TEST_F(EventsTest, OneBatchMixesFreshIdsAndReplacementsAndNeverReusesADeletedId) {
  auto first = s.insert(
      "b1", {event_at(at(10), seconds(5), {{"v", 1}}), event_at(at(12), seconds(5), {{"v", 2}})});
  LastHeartbeatCache cache;
  // Deleting the highest id sets up the reuse check: an id computed as the highest existing one
  // plus 1 would hand out the deleted id again.
  ASSERT_TRUE(s.instance.delete_events_by_id(s.conn, "b1", {*first[1].id}, cache));

  Event replacement = event_at(at(10, 30), seconds(1), {{"v", "replaced"}});
  replacement.id = first[0].id;
  auto stored = s.insert("b1", {event_at(at(13), seconds(1), {{"v", 3}}), replacement,
                                event_at(at(14), seconds(1), {{"v", 4}})});
  ASSERT_EQ(stored.size(), 3u);
  // The highest id ever handed out was deleted; it is not handed out again.
  EXPECT_GT(*stored[0].id, *first[1].id);
  EXPECT_EQ(stored[1].id, first[0].id);
  EXPECT_GT(*stored[2].id, *stored[0].id);

  auto all = rows(s.conn);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, *first[0].id);
  EXPECT_EQ(all[0].data, "{\"v\":\"replaced\"}");
  EXPECT_EQ(all[1].data, "{\"v\":3}");
  EXPECT_EQ(all[2].data, "{\"v\":4}");
  // Every event was bound to its own data text.
  auto back = s.instance.get_event(s.conn, "b1", *stored[2].id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, (Json{{"v", 4}}));
}

// Signed 64-bit nanoseconds reach from 1677 to 2262-04-11 23:47:16 UTC. Each case fails at a
// different step: a start too late or too early, a duration whose seconds fit but whose
// nanoseconds do not, and a valid start plus a valid duration whose sum passes the limit. Midnight
// of 2262-04-11 still fits; two days later does not.
TEST_F(EventsTest, TimesOutsideTheNanosecondRangeAreRefused) {
  struct Case {
    Event event;
    std::string error;
  };
  const DateTime far_future = *models::datetime_from_civil(2300, 1, 1);
  const DateTime near_limit = *models::datetime_from_civil(2262, 4, 11);
  const Case cases[] = {
      {event_at(far_future, seconds(0)), "Failed to convert timestamp to nanoseconds"},
      {event_at(*models::datetime_from_civil(1600, 1, 1), seconds(0)),
       "Failed to convert timestamp to nanoseconds"},
      {event_at(at(10), models::Duration{std::numeric_limits<int64_t>::max() / 2, 0}),
       "Failed to convert duration to nanoseconds"},
      {event_at(near_limit, seconds(86400 * 2)), "Failed to convert endtime to nanoseconds"},
  };
  for (const Case& c : cases) {
    auto stored = s.instance.insert_events(s.conn, "b1", {c.event});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), DatastoreError::internal_error(c.error));
  }
  EXPECT_TRUE(rows(s.conn).empty());
  // A refused insert must leave neither a row nor a changed bound: the bucket still has no start.
  EXPECT_FALSE(s.instance.get_bucket("b1")->metadata.start);
  // Query bounds go through the same conversion, and the message names the bound that failed:
  // starttime here, endtime for the count below.
  auto query = s.instance.get_events(s.conn, "b1", far_future, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error(),
            DatastoreError::internal_error("Failed to convert starttime to nanoseconds"));
  auto count = s.instance.get_event_count(s.conn, "b1", std::nullopt, far_future);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(),
            DatastoreError::internal_error("Failed to convert endtime to nanoseconds"));
}

TEST_F(EventsTest, RangesAreInclusiveAndOrderedNewestFirst) {
  // d ends where a starts; b starts where a ends; c is a point; e and f share a start.
  auto st = s.insert("b1", {event_at(at(10), seconds(3600)),  // a
                            event_at(at(11), seconds(1800)),  // b
                            event_at(at(12), seconds(0)),     // c
                            event_at(at(9), seconds(3600)),   // d
                            event_at(at(13), seconds(600)),   // e
                            event_at(at(13), seconds(60)),    // f
                            event_at(*models::datetime_from_civil(1969, 12, 31, 23), seconds(1))});
  // Results are compared by id, so each letter is tied to its position in the insert. The seventh
  // event, from 1969, gets no letter because no case expects it.
  const int64_t a = *st[0].id, b = *st[1].id, c = *st[2].id, d = *st[3].id, e = *st[4].id,
                f = *st[5].id;
  struct Case {
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    std::optional<uint64_t> limit;
    std::vector<int64_t> ids;
  };
  // Both range ends count as inside, so an event that merely touches the range is returned. For
  // 11:00 to 12:00 that gives a, which ends at 11:00, b, which starts then, and c, the point at
  // 12:00. Where e and f share a start, f, the later insert, comes first. A limit of 0 means no
  // events, not unlimited, and a limit of 1 or 3 keeps the newest.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {f, e, c, b, a, d}},  // nothing before 1970
      {at(10), at(10), std::nullopt, {a, d}},  // the instant: one starts, one ends there
      {at(11), at(12), std::nullopt, {c, b, a}},
      {at(12), std::nullopt, std::nullopt, {f, e, c}},
      {std::nullopt, at(9), std::nullopt, {d}},
      {std::nullopt, std::nullopt, 0, {}},
      {std::nullopt, std::nullopt, 1, {f}},
      {std::nullopt, std::nullopt, 3, {f, e, c}},
      {at(14), at(15), std::nullopt, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ids_of(get(k.start, k.end, k.limit)), k.ids)
        << (k.start ? models::datetime_to_json_text(*k.start) : "-") << " "
        << (k.end ? models::datetime_to_json_text(*k.end) : "-");
  }
}

// A start after the end is not an error: the query succeeds with no events, and the warning is the
// only sign of the swapped bounds.
TEST_F(EventsTest, ReversedRangeIsEmptyWithAWarning) {
  s.insert("b1", {event_at(at(10), seconds(3600))});
  LogCapture logs;
  EXPECT_TRUE(get(at(11), at(10)).empty());
  EXPECT_TRUE(logs.contains("[warning] [zv_datastore::datastore]"));
}

// The event runs from 10:00 to 11:00. A range from 10:30 to 12:00 cuts only its front and leaves
// 1800 s; one from 10:15 to 10:45 cuts both sides, again leaving 1800 s. Id and data stay as they
// were. With clipping off, the range only selects the event and its stored times come back.
TEST_F(EventsTest, ClippingCutsEventsToTheRange) {
  auto st = s.insert("b1", {event_at(at(10), seconds(3600), {{"k", "v"}})});
  auto clipped = get(at(10, 30), at(12));
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].id, st[0].id);
  EXPECT_EQ(clipped[0].timestamp, at(10, 30));
  EXPECT_EQ(clipped[0].duration, seconds(1800));
  EXPECT_EQ(clipped[0].data, Json({{"k", "v"}}));
  auto whole = get(at(10, 30), at(10, 45), std::nullopt, false);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].timestamp, at(10));
  EXPECT_EQ(whole[0].duration, seconds(3600));
  auto both_ends = get(at(10, 15), at(10, 45));
  EXPECT_EQ(both_ends[0].timestamp, at(10, 15));
  EXPECT_EQ(both_ends[0].duration, seconds(1800));
}

TEST_F(EventsTest, CountsUseTheSameRangeButAnEmptyRangeCountsNothing) {
  s.insert("b1", {event_at(at(10), seconds(3600)), event_at(at(11), seconds(60)),
                  event_at(at(12), seconds(60))});
  EXPECT_EQ(s.instance.get_event_count(s.conn, "b1", std::nullopt, std::nullopt).value(), 3);
  // Two events count: the first ends exactly at 11:00 and the second starts there.
  EXPECT_EQ(s.instance.get_event_count(s.conn, "b1", at(11), at(11, 30)).value(), 2);
  EXPECT_EQ(s.instance.get_event_count(s.conn, "b2", std::nullopt, std::nullopt).value(), 0);
  LogCapture logs;
  // Counting and listing differ for an instant: a listing with equal bounds returns the events
  // touching that moment, while the count gives 0 and logs a warning.
  EXPECT_EQ(s.instance.get_event_count(s.conn, "b1", at(10), at(10)).value(), 0);
  EXPECT_TRUE(logs.contains("Endtime in event query was same or lower than starttime!"));
  EXPECT_EQ(s.instance.get_event_count(s.conn, "nope", std::nullopt, std::nullopt).error(),
            DatastoreError::no_such_bucket("nope"));
}

TEST_F(EventsTest, GetEventFindsOnlyTheBucketsOwnEvents) {
  auto mine = s.insert("b1", {event_at(at(10), seconds(5), {{"x", 1.5}})});
  auto theirs = s.insert("b2", {event_at(at(10), seconds(5))});
  auto found = s.instance.get_event(s.conn, "b1", *mine[0].id);
  ASSERT_TRUE(found);
  EXPECT_TRUE(models::event_equals(*found, mine[0]));
  // An id that exists in another bucket gives the same error as a row that is not there. An
  // unknown bucket has an error of its own, whatever the id.
  EXPECT_EQ(s.instance.get_event(s.conn, "b1", *theirs[0].id).error(),
            DatastoreError::internal_error(
                "Failed to map get_event SQL statement: Query returned no rows"));
  EXPECT_EQ(s.instance.get_event(s.conn, "nope", 1).error(),
            DatastoreError::no_such_bucket("nope"));
}

// One unreadable row must not make the rest of a bucket unreadable, so a listing logs it and goes
// on. A request for that very row has nothing else to return and fails.
TEST_F(EventsTest, CorruptRowsAreSkippedByListingsAndFailGetEvent) {
  auto st = s.insert("b1", {event_at(at(10), seconds(5)), event_at(at(11), seconds(5))});
  ASSERT_TRUE(s.conn.execute("UPDATE events SET data = 'not json' WHERE id = " +
                             std::to_string(*st[0].id)));
  LogCapture logs;
  EXPECT_EQ(ids_of(get(std::nullopt, std::nullopt)), (std::vector<int64_t>{*st[1].id}));
  EXPECT_TRUE(logs.contains("Corrupt event in bucket b1: "));
  auto broken = s.instance.get_event(s.conn, "b1", *st[0].id);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("Failed to map get_event SQL statement: "));
}

// Equal data in neighbouring rows tempts a reader to reuse the last parsed value. This order
// catches a reuse that goes too far: over the corrupt row, from a to b, or from b back to a. The
// ids are checked too, so a skipped row cannot shift data onto its neighbour.
TEST_F(EventsTest, RunsOfEqualDataComeBackWithTheirOwnData) {
  // Newest first: a, a, corrupt, a, b, a (the corrupt row's text is that of a broken b).
  const Json a = {{"app", "editor"}, {"title", "notes"}};
  const Json b = {{"app", "editor"}, {"title", "mail"}};
  auto st = s.insert("b1", {event_at(at(1), seconds(1), a), event_at(at(2), seconds(1), b),
                            event_at(at(3), seconds(1), a), event_at(at(4), seconds(1), b),
                            event_at(at(5), seconds(1), a), event_at(at(6), seconds(1), a)});
  ASSERT_TRUE(s.conn.execute("UPDATE events SET data = '{\"app\":' WHERE id = " +
                             std::to_string(*st[3].id)));
  LogCapture logs;
  auto events = get(std::nullopt, std::nullopt);
  EXPECT_EQ(ids_of(events),
            (std::vector<int64_t>{*st[5].id, *st[4].id, *st[2].id, *st[1].id, *st[0].id}));
  const std::vector<Json> want = {a, a, a, b, a};
  ASSERT_EQ(events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(events[i].data, want[i]) << i;
}

TEST_F(EventsTest, BoundsWidenWithInsertsAndNeverShrink) {
  s.insert("b1", {event_at(at(10), seconds(3600))});
  s.insert("b1", {event_at(at(9), seconds(60))});
  // b is a copy, so the bucket is fetched again after each change. The first event spans 10:00 to
  // 11:00 and the second 9:00 to 9:01, so only the start moves, to 9:00.
  auto b = s.instance.get_bucket("b1").value();
  EXPECT_EQ(b.metadata.start, at(9));
  EXPECT_EQ(b.metadata.end, at(11));
  auto shorter = s.insert("b1", {event_at(at(10), seconds(60))});
  b = s.instance.get_bucket("b1").value();
  EXPECT_EQ(b.metadata.start, at(9));
  EXPECT_EQ(b.metadata.end, at(11));
  // Replacing an event with a shorter one does not pull the bucket's end back either; it stays at
  // 11:00.
  ASSERT_TRUE(
      s.instance.replace_last_event(s.conn, "b1", *shorter[0].id, event_at(at(10), seconds(30))));
  EXPECT_EQ(s.instance.get_bucket("b1")->metadata.end, at(11));
  // Several events in one insert each widen from the bounds the earlier ones left.
  s.insert("b2", {event_at(at(8), seconds(60)), event_at(at(12), seconds(60))});
  b = s.instance.get_bucket("b2").value();
  EXPECT_EQ(b.metadata.start, at(8));
  EXPECT_EQ(b.metadata.end, at(12, 1));
}

// The raw delete leaves the caller with an id that no longer has a row. An update that matches 0
// rows must be reported, or the caller would take the new event for stored.
TEST_F(EventsTest, ReplaceOfAVanishedRowIsAnInconsistency) {
  auto st = s.insert("b1", {event_at(at(10), seconds(5))});
  ASSERT_TRUE(s.conn.execute("DELETE FROM events"));
  auto replaced =
      s.instance.replace_last_event(s.conn, "b1", *st[0].id, event_at(at(10), seconds(9)));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(),
            DatastoreError::internal_error(fmt::format(
                "replace_last_event matched 0 rows for event_id {} - cache/DB inconsistency",
                *st[0].id)));
}

// The expected values fit the rule after * 4 < before, where after is the distance from the
// range's start to the bucket's end, not below 0, and before is the distance from the bucket's
// start to the range's end, cut at the bucket's end. The lowest int64 as start checks the extreme
// where 1000 minus the start does not fit in an int64.
TEST(RangeIndexTest, EndIndexOnlyForRangesNearTheBucketsEnd) {
  models::Bucket bucket;
  bucket.metadata.start = datetime_from_nanos(0);
  bucket.metadata.end = datetime_from_nanos(1000);
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t s, e;
    bool limit;
    bool end_index;
  };
  const Case cases[] = {
      {900, kMax, false, true},   // after = 100, before = 1000
      {800, kMax, false, true},   // after = 200: 800 < 1000
      {750, kMax, false, false},  // after = 250: 1000 is not below 1000
      {0, kMax, false, false},    // the whole span
      {900, kMax, true, false},   // a limit always uses the start index
      {950, 960, false, true},    // after = 50, before = 960
      {std::numeric_limits<int64_t>::min(), kMax, false, false},
      {2000, kMax, false, true},  // after the bucket: after = 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(use_endtime_index(bucket, c.s, c.e, c.limit), c.end_index) << c.s << " " << c.e;
  }
  // A bucket without events has no bounds to measure against, so the start index is the answer.
  models::Bucket empty;
  EXPECT_FALSE(use_endtime_index(empty, 900, kMax, false));
}

TEST_F(EventsTest, BothIndexesGiveTheSameAnswer) {
  std::vector<Event> events;
  // Events start a minute apart and last 90 s, so each overlaps the next. From 10:45 on, the five
  // starting at 10:45 to 10:49 match, and so does the one from 10:44, which ends at 10:45:30: six
  // in all.
  for (int i = 0; i < 50; ++i) events.push_back(event_at(at(10, i), seconds(90)));
  s.insert("b1", events);
  // Near the end the end index is chosen; with a limit the start index; the rows must agree.
  auto by_end = get(at(10, 45), std::nullopt);
  // The limit of 1000 is far above the 50 events, so it changes the index used but cuts off no
  // rows.
  auto by_start = get(at(10, 45), std::nullopt, 1000);
  EXPECT_EQ(ids_of(by_end), ids_of(by_start));
  EXPECT_EQ(by_end.size(), 6u);
  EXPECT_EQ(s.instance.get_event_count(s.conn, "b1", at(10, 45), std::nullopt).value(), 6);
}

// --- Heartbeats ---

TEST_F(EventsTest, HeartbeatsAppendThenExtend) {
  const Json data = {{"app", "editor"}};
  auto first =
      s.instance.heartbeat(s.conn, "b1", event_at(at(10), seconds(0), data), 5.0, s.heartbeats);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->id);
  // A heartbeat into an empty bucket leaves the cache entry empty.
  ASSERT_TRUE(s.heartbeats.contains("b1"));
  // Checking contains first tells an entry that holds no event from a missing entry. The next
  // heartbeat cannot take its last event from this empty entry.
  EXPECT_FALSE(s.heartbeats["b1"]);

  auto second = s.instance.heartbeat(s.conn, "b1", event_at(at(10, 0, 4), seconds(0), data), 5.0,
                                     s.heartbeats);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->duration, seconds(4));
  ASSERT_TRUE(s.heartbeats["b1"]);
  EXPECT_EQ(s.heartbeats["b1"]->duration, seconds(4));

  // The pulse of 5 s is measured from the end of the last event, not its start: the event now ends
  // at 10:00:04, so the gap is 4 s although 8 s have passed since the start. The merged event
  // reaches to 10:00:09, the end of this heartbeat, which makes 9 s.
  auto third = s.instance.heartbeat(s.conn, "b1", event_at(at(10, 0, 8), seconds(1), data), 5.0,
                                    s.heartbeats);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, first->id);
  EXPECT_EQ(third->duration, seconds(9));
  auto stored = rows(s.conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].end - stored[0].start, 9'000'000'000);
  EXPECT_EQ(s.instance.get_bucket("b1")->metadata.end, at(10, 0, 9));

  // This heartbeat starts exactly where the last event ends, so only its different data keeps it
  // from merging. It becomes a second row and takes over the cache entry.
  auto other = s.instance.heartbeat(
      s.conn, "b1", event_at(at(10, 0, 9), seconds(0), {{"app", "shell"}}), 5.0, s.heartbeats);
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, first->id);
  EXPECT_EQ(s.heartbeats["b1"]->id, other->id);
  EXPECT_EQ(rows(s.conn).size(), 2u);
}

TEST_F(EventsTest, HeartbeatAfterAnInsertReadsTheLastEventFromTheDatabase) {
  const Json data = {{"a", 1}};
  // The 9:00 event is inserted after the 10:00 one, so the last event must be found by time and
  // not by insertion order. The heartbeat comes 2 s after 10:00:10, within the pulse of 3 s, and
  // stretches that event to 12 s.
  s.insert("b1", {event_at(at(10), seconds(10), data), event_at(at(9), seconds(10), data)});
  auto merged = s.instance.heartbeat(s.conn, "b1", event_at(at(10, 0, 12), seconds(0), data), 3.0,
                                     s.heartbeats);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->timestamp, at(10));
  EXPECT_EQ(merged->duration, seconds(12));
  EXPECT_EQ(rows(s.conn).size(), 2u);
}

TEST_F(EventsTest, HeartbeatWhoseCachedEventVanishedUsesTheRealLastEvent) {
  const Json data = {{"a", 1}};
  auto older = s.insert("b1", {event_at(at(9), seconds(10), data)});
  // Too far after the older event for a pulse of 1 s: stored anew and cached.
  auto hb =
      s.instance.heartbeat(s.conn, "b1", event_at(at(10), seconds(5), data), 1.0, s.heartbeats);
  ASSERT_TRUE(hb);
  ASSERT_NE(hb->id, older[0].id);
  ASSERT_EQ(s.heartbeats["b1"]->id, hb->id);
  // The cached row goes behind the cache's back.
  ASSERT_TRUE(s.conn.execute("DELETE FROM events WHERE id = " + std::to_string(*hb->id)));

  // It would merge into the cached event; with that row gone it merges into the real last one.
  auto next = s.instance.heartbeat(s.conn, "b1", event_at(at(10, 0, 5), seconds(1), data), 7200.0,
                                   s.heartbeats);
  ASSERT_TRUE(next) << to_string(next.error());
  EXPECT_EQ(next->id, older[0].id);
  EXPECT_EQ(next->timestamp, at(9));
  EXPECT_EQ(next->duration, seconds(3606));
  EXPECT_EQ(s.heartbeats["b1"]->id, older[0].id);
  auto stored = rows(s.conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].end - stored[0].start, 3606'000'000'000);
}

TEST_F(EventsTest, HeartbeatMergingIntoAnEventFromBefore1970KeepsItsStart) {
  const Json data = {{"a", 1}};
  // The event spans -2 s to 3 s around 1970 and the heartbeat comes at 4 s, a gap of 1 s within
  // the pulse of 2 s. The merge must give -2 s to 4 s, so 6 s. Cutting the last event at 1970
  // while reading it would lose its first 2 s and write the shortened start back.
  const DateTime before = *models::datetime_from_civil(1969, 12, 31, 23, 59, 58);
  auto last = s.insert("b1", {event_at(before, seconds(5), data)});
  auto merged = s.instance.heartbeat(
      s.conn, "b1", event_at(*models::datetime_from_civil(1970, 1, 1, 0, 0, 4), seconds(0), data),
      2.0, s.heartbeats);
  ASSERT_TRUE(merged) << to_string(merged.error());
  EXPECT_EQ(merged->id, last[0].id);
  EXPECT_EQ(merged->timestamp, before);
  EXPECT_EQ(merged->duration, seconds(6));
  auto stored = rows(s.conn);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].start, -2'000'000'000);
  EXPECT_EQ(stored[0].end, 4'000'000'000);
  EXPECT_EQ(s.instance.get_bucket("b1")->metadata.start, before);
}

// A heartbeat does not create its bucket; the name must already exist.
TEST_F(EventsTest, HeartbeatIntoAMissingBucketFails) {
  EXPECT_EQ(
      s.instance.heartbeat(s.conn, "nope", event_at(at(10), seconds(0)), 1.0, s.heartbeats).error(),
      DatastoreError::no_such_bucket("nope"));
}

}  // namespace
}  // namespace zv::datastore
