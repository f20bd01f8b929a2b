// The streamed export document.
#include "datastore/export.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "datastore/testing/sql_test_support.h"
#include "models/json_forms.h"

namespace zv::datastore {
namespace {

using testing::at;
using testing::event_at;
using testing::LogCapture;
using testing::seconds;
using testing::Store;

// Collects what the export writes, and how it arrives.
class StringSink : public ExportSink {
 public:
  std::expected<void, DatastoreError> write(std::string_view bytes) override {
    // Refuses a write as a whole when it would pass the limit, so text never grows beyond it. With
    // a limit of 300 and 280 bytes held, 20 more are taken and 21 are refused with nothing added.
    if (fail_after_ && text.size() + bytes.size() > *fail_after_) {
      return std::unexpected(DatastoreError::internal_error("No space left on device"));
    }
    text.append(bytes);
    largest_write = std::max(largest_write, bytes.size());
    ++writes;
    return {};
  }
  void fail_after(size_t bytes) { fail_after_ = bytes; }

  std::string text;
  // The size of the biggest single write and the number of accepted writes show whether the
  // document arrives in small pieces.
  size_t largest_write = 0;
  size_t writes = 0;

 private:
  // Left unset, the sink takes everything.
  std::optional<size_t> fail_after_;
};

std::string export_of(Store& s, std::optional<std::string> id = std::nullopt) {
  StringSink sink;
  auto done = write_buckets_export(s.instance, s.conn, id, sink);
  // The streamed message is evaluated just when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(done) << to_string(done.error());
  return sink.text;
}

void add(Store& s, const std::string& id, models::DateTime created, models::Json data = {}) {
  models::Bucket b;
  b.id = id;
  b.type = "currentwindow";
  b.client = "zv-watcher-window";
  b.hostname = "desk";
  b.created = created;
  // A caller that gives no data passes a null value, which is stored as an empty object so that
  // the export shows {}.
  b.data = data.is_null() ? models::Json::object() : data;
  ASSERT_TRUE(s.instance.create_bucket(s.conn, b));
}

TEST(ExportTest, EmptyStore) {
  Store s;
  EXPECT_EQ(export_of(s), "{\"buckets\":{}}");
}

TEST(ExportTest, OneBucketIsWrittenByteForByte) {
  Store s;
  // The keys are given as z, a and y, b, while the expected text has them sorted at both levels.
  add(s, "win", *models::datetime_from_civil(2024, 3, 5, 14, 7, 9, 250'000'000),
      {{"z", 1}, {"a", {{"y", 2}, {"b", 1.5}}}});
  // Given as 5 s and 1 s at 10:00, then 0.5 s at 11:00. The export puts the latest start first
  // and, for equal starts, the earlier end first, so the ids are expected in the order st[2],
  // st[1], st[0]. The bucket's end bound is 11:00:00.500, where the last event stops.
  auto st = s.insert("win", {event_at(at(10), seconds(5), {{"title", "b"}, {"app", "a"}}),
                             event_at(at(10), seconds(1), {{"n", -1}}),
                             event_at(at(11), models::Duration{0, 500'000'000})});
  const std::string expected =
      "{\"buckets\":{\"win\":{\"client\":\"zv-watcher-window\","
      "\"created\":\"2024-03-05T14:07:09.250Z\",\"data\":{\"a\":{\"b\":1.5,\"y\":2},\"z\":1},"
      "\"hostname\":\"desk\",\"id\":\"win\",\"last_updated\":null,"
      "\"metadata\":{\"end\":\"2024-01-01T11:00:00.500Z\",\"start\":\"2024-01-01T10:00:00Z\"},"
      "\"type\":\"currentwindow\",\"events\":["
      "{\"id\":" +
      std::to_string(*st[2].id) +
      ",\"timestamp\":\"2024-01-01T11:00:00Z\",\"duration\":0.5,\"data\":{}},"
      "{\"id\":" +
      std::to_string(*st[1].id) +
      ",\"timestamp\":\"2024-01-01T10:00:00Z\",\"duration\":1.0,\"data\":{\"n\":-1}},"
      "{\"id\":" +
      std::to_string(*st[0].id) +
      ",\"timestamp\":\"2024-01-01T10:00:00Z\",\"duration\":5.0,"
      "\"data\":{\"app\":\"a\",\"title\":\"b\"}}]}}}";
  EXPECT_EQ(export_of(s), expected);
  // With a single bucket in the store, asking for it by id must give the same bytes as asking for
  // all.
  EXPECT_EQ(export_of(s, "win"), expected);
}

TEST(ExportTest, BucketWithoutEventsHasAnEmptyArrayAndNullBounds) {
  Store s;
  add(s, "empty", *models::datetime_from_civil(2024, 1, 1));
  EXPECT_EQ(export_of(s, "empty"),
            "{\"buckets\":{\"empty\":{\"client\":\"zv-watcher-window\","
            "\"created\":\"2024-01-01T00:00:00Z\",\"data\":{},\"hostname\":\"desk\","
            "\"id\":\"empty\",\"last_updated\":null,\"metadata\":{\"end\":null,\"start\":null},"
            "\"type\":\"currentwindow\",\"events\":[]}}}");
}

TEST(ExportTest, UnknownBucketWritesNothing) {
  Store s;
  add(s, "win", at(9));
  StringSink sink;
  EXPECT_EQ(write_buckets_export(s.instance, s.conn, std::string("nope"), sink).error(),
            DatastoreError::no_such_bucket("nope"));
  // Not even the opening brace may arrive, since the id is checked before the first write.
  EXPECT_TRUE(sink.text.empty());
}

TEST(ExportTest, EventsBefore1970AreLeftOutOrCut) {
  Store s;
  add(s, "old", at(9));
  const models::DateTime before = *models::datetime_from_civil(1969, 12, 31, 23, 0, 0);
  // The first event ends at 23:01 on the last day of 1969 and is left out by the query. The second
  // runs until 01:00 on 1 January 1970 and is cut to start at midnight, which leaves 3600 of its
  // 7200 seconds.
  s.insert("old", {event_at(before, seconds(60)),          // ends before 1970
                   event_at(before, seconds(2 * 3600))});  // reaches into 1970
  std::string text = export_of(s, "old");
  EXPECT_NE(text.find("\"timestamp\":\"1970-01-01T00:00:00Z\",\"duration\":3600.0"),
            std::string::npos)
      << text;
  // The bounds come from the bucket table; only the events are cut at the epoch.
  std::string events = text.substr(text.find("\"events\":"));
  EXPECT_EQ(events.find("1969-12-31T23"), std::string::npos) << events;
  // One brace opens the event and one its data object, so a count of two means that exactly one
  // event was written.
  EXPECT_EQ(std::count(events.begin(), events.end(), '{'), 2);
}

TEST(ExportTest, CorruptRowsAreSkippedWithAWarning) {
  Store s;
  add(s, "win", at(9));
  auto st = s.insert("win", {event_at(at(10), seconds(1)), event_at(at(11), seconds(1))});
  // The new text is valid JSON but not an object, so the row is refused for its shape and not for
  // its syntax. The update goes straight to the table, past the store's insert.
  ASSERT_TRUE(
      s.conn.execute("UPDATE events SET data = '[1, 2]' WHERE id = " + std::to_string(*st[1].id)));
  // Has to exist before the export runs, as the warning is logged while the rows are read.
  LogCapture logs;
  std::string text = export_of(s);
  // The bucket's own id is a quoted string, so "id": followed by a number can match just an event.
  EXPECT_NE(text.find("\"id\":" + std::to_string(*st[0].id)), std::string::npos);
  EXPECT_EQ(text.find("\"id\":" + std::to_string(*st[1].id)), std::string::npos);
  EXPECT_TRUE(logs.contains("[warning] [zv_datastore::export] Corrupt event in bucket win: "));
}

TEST(ExportTest, ManyBucketsReadBackAsTheSameStore) {
  Store s;
  // Three buckets of 20 events, 7 seconds apart and 3 seconds long, so within a bucket no two
  // events overlap or share a start. The text in s has a quote and a backslash that must survive
  // both writing and reading.
  for (int b = 0; b < 3; ++b) {
    std::string id = "bucket-" + std::to_string(b);
    add(s, id, at(8), {{"n", b}});
    std::vector<models::Event> events;
    for (int i = 0; i < 20; ++i) {
      events.push_back(event_at(models::datetime_add(at(10), seconds(i * 7)), seconds(3),
                                {{"i", i}, {"s", "quote\" and \\ slash"}}));
    }
    s.insert(id, events);
  }
  // The export of one bucket must itself be a complete document that the reader accepts.
  auto one = models::read_buckets_export_json(export_of(s, "bucket-1"));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->buckets.size(), 1u);
  EXPECT_TRUE(one->buckets.contains("bucket-1"));

  std::string text = export_of(s);
  auto read = models::read_buckets_export_json(text);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->buckets.size(), 3u);
  for (const auto& [id, bucket] : read->buckets) {
    auto cached = s.instance.get_bucket(id).value();
    EXPECT_EQ(bucket.id, id);
    EXPECT_EQ(bucket.created, cached.created);
    EXPECT_TRUE(models::json_equals(bucket.data, cached.data));
    ASSERT_TRUE(bucket.events);
    auto events = bucket.events->events();
    // Read without limits or clipping. The comparison goes by position, so it also checks that the
    // export and the ordinary read agree on the order of events.
    auto stored =
        s.instance.get_events(s.conn, id, std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_EQ(events.size(), stored->size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].id, (*stored)[i].id);
      EXPECT_TRUE(models::event_equals(events[i], (*stored)[i]));
    }
  }
}

TEST(ExportTest, EventsAreStreamedOneByOne) {
  Store s;
  add(s, "big", at(0));
  std::vector<models::Event> events;
  for (int i = 0; i < 5000; ++i) {
    events.push_back(event_at(models::datetime_add(at(0), seconds(i)), seconds(1), {{"i", i}}));
  }
  s.insert("big", events);
  StringSink sink;
  ASSERT_TRUE(write_buckets_export(s.instance, s.conn, std::nullopt, sink));
  // No write holds more than one bucket head or one event: the document is never built whole.
  EXPECT_LT(sink.largest_write, 400u);
  // One write for each of the 5000 events and six for the frame: the opening, the bucket head, the
  // two brackets and the two closing pieces.
  EXPECT_GT(sink.writes, 5000u);
  // An average of more than 60 bytes per event, so small writes cannot be explained by missing
  // content.
  EXPECT_GT(sink.text.size(), 5000u * 60);
}

TEST(ExportTest, AFailingSinkIsAnInternalErrorAndKeepsWhatWasWritten) {
  Store s;
  add(s, "win", at(9));
  s.insert("win", {event_at(at(10), seconds(1)), event_at(at(11), seconds(1))});
  StringSink sink;
  // The opening and the bucket head take about 245 bytes, so the limit is reached among the
  // events, after part of the document has been accepted.
  sink.fail_after(300);
  auto done = write_buckets_export(s.instance, s.conn, std::nullopt, sink);
  ASSERT_FALSE(done);
  // The sink's own text is kept behind the prefix, which appears once although the error passed
  // through several functions.
  EXPECT_EQ(done.error(),
            DatastoreError::internal_error("Failed to write export: No space left on device"));
  EXPECT_FALSE(sink.text.empty());
  EXPECT_LE(sink.text.size(), 300u);
}

}  // namespace
}  // namespace zv::datastore
