/*
 * These tests drive import and export over HTTP against a test server and judge the outcome mostly
 * by event counts and status codes. The central promise is that importing the same document again
 * adds nothing, including a document the server exported itself. Others cover refused documents,
 * form fields, download names and leftover temporary files, while two small tests call the header
 * and key functions directly. The cases within a test often share one store, so their order
 * matters.
 */
#include "server/endpoints/import_routes.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "models/json.h"
#include "server/endpoints/export_download.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using models::Json;
using testing::TestServer;

constexpr const char* kJson = "application/json";

// Each test gets its own server and so starts without buckets. The client is declared after the
// server and is therefore destroyed first, while the server still exists.
class ImportExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.build_error();
    client_ = server_.client();
  }
  Json events_of(const std::string& bucket) {
    auto r = client_->Get(("/api/0/buckets/" + bucket + "/events").c_str());
    auto parsed = models::parse_json(r->body);
    return parsed ? *parsed : Json();
  }
  // The count is compared as the raw response body, which is why the expected values are strings.
  std::string count(const std::string& bucket) {
    return client_->Get(("/api/0/buckets/" + bucket + "/events/count").c_str())->body;
  }
  TestServer server_;
  std::unique_ptr<testing::HttpClient> client_;
};

// Entries 7 and 8 of "a" are equal except for their ids, which take no part in the comparison.
// "keyonly" has no id of its own and holds one entry that is not an event, so it should end up
// with one event under its map key.
const char* kDocument = R"({"buckets":{
  "a": {"id":"a","type":"t","client":"c","hostname":"h","created":"2024-01-01T00:00:00Z",
        "events":[{"id":7,"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"x":1,"y":2}},
                  {"id":8,"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"x":1,"y":2}},
                  {"timestamp":"2024-01-01T01:00:00Z","duration":2.5,"data":{}}]},
  "keyonly": {"type":"t","client":"c","hostname":"h",
        "events":[{"timestamp":"2024-01-02T00:00:00Z","duration":1,"data":{}},
                  {"not":"an event"}]}
}})";

TEST_F(ImportExport, ImportCreatesMergesAndNeverDuplicates) {
  auto first = client_->Post("/api/0/import", kDocument, kJson);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(first->body, "");
  EXPECT_EQ(count("a"), "3");        // equal events of a new bucket are all stored
  EXPECT_EQ(count("keyonly"), "1");  // imported under its map key; the bad event skipped

  // The buckets exist now, so this import takes the merge path and finds each event already
  // stored. The trailing slash reaches the same route.
  auto second = client_->Post("/api/0/import/", kDocument, kJson);
  ASSERT_EQ(second->status, 200) << second->body;
  EXPECT_EQ(count("a"), "3");
  EXPECT_EQ(count("keyonly"), "1");

  // Events differing only in id are stored already; one nanosecond or 1 vs 1.0 are not.
  const char* merge = R"({"buckets":{"a":{"id":"a","type":"t","client":"c","hostname":"h","events":[
      {"id":99,"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"y":2,"x":1}},
      {"timestamp":"2024-01-01T00:00:00Z","duration":1.000000001,"data":{"x":1,"y":2}},
      {"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"x":1.0,"y":2}}]}}})";
  ASSERT_EQ(client_->Post("/api/0/import", merge, kJson)->status, 200);
  // Three were stored and two are added. The entry with id 99 matches although its data keys are
  // in another order, while the extra nanosecond and the 1.0 make new events.
  EXPECT_EQ(count("a"), "5");
  // The stored events kept their own ids: nothing was replaced.
  for (const Json& e : events_of("a")) EXPECT_NE(e["id"], 99);
}

// A duration of 130 microseconds is written as 0.00013 seconds, which reads back one nanosecond
// short; the store's own export still imports into it as no change.
TEST_F(ImportExport, OwnExportImportsAsNoChange) {
  ASSERT_EQ(client_->Post("/api/0/buckets/hb", R"({"type":"t","client":"c","hostname":"h"})", kJson)
                ->status,
            200);
  // The second beat comes 130 microseconds after the first with the same data, well within the
  // pulse time of 10 seconds, so the two become one event with that duration.
  for (const char* at : {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00.00013Z"}) {
    auto beat = std::string(R"({"timestamp":")") + at + R"(","duration":0,"data":{"a":1}})";
    ASSERT_EQ(client_->Post("/api/0/buckets/hb/heartbeat?pulsetime=10", beat, kJson)->status, 200);
  }
  ASSERT_EQ(
      client_
          ->Post("/api/0/buckets/hb/events",
                 R"([{"timestamp":"2024-01-02T00:00:00Z","duration":1.001,"data":{}}])", kJson)
          ->status,
      200);
  // The list has the newest event first, so the heartbeat event of January 1 stands at index 1,
  // after the event of January 2.
  EXPECT_EQ(events_of("hb")[1]["duration"], 0.00013);
  auto exported = client_->Get("/api/0/export");
  ASSERT_EQ(exported->status, 200);
  // The second round would show a first import that had stored a shortened copy, or one that
  // matched only once.
  for (int round = 0; round < 2; ++round) {
    auto r = client_->Post("/api/0/import", exported->body, kJson);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(count("hb"), "2") << round;
  }
}

TEST_F(ImportExport, MergeEdgeCases) {
  // The event text is spliced in right after the hostname, so it brings its own leading comma, and
  // an empty string leaves the field out altogether.
  auto doc = [](const std::string& events) {
    return R"({"buckets":{"p":{"id":"p","type":"t","client":"c","hostname":"h")" + events + "}}}";
  };
  const std::string stored =
      R"(,"events":[{"timestamp":"2024-01-01T10:00:00Z","duration":3600,"data":{}}])";
  ASSERT_EQ(client_->Post("/api/0/import", doc(stored), kJson)->status, 200);
  struct Case {
    std::string events;
    std::string count_after;
  };
  const Case cases[] = {
      {"", "1"},                 // no event list: only the info line
      {R"(,"events":[])", "1"},  // an empty list changes nothing
      {stored, "1"},
      // A negative duration puts the end before the start: nothing is fetched, all is inserted,
      // so the same entry is inserted again by every import.
      {R"(,"events":[{"timestamp":"2024-01-01T12:00:00Z","duration":-10,"data":{}}])", "2"},
      {R"(,"events":[{"timestamp":"2024-01-01T12:00:00Z","duration":-10,"data":{}}])", "3"},
  };
  // The cases run in order on the same bucket, so each count includes what the earlier ones added:
  // the two negative durations take it from 1 to 2 and then to 3.
  for (const auto& c : cases) {
    auto r = client_->Post("/api/0/import", doc(c.events), kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.events << " " << r->body;
    EXPECT_EQ(count("p"), c.count_after) << c.events;
  }
}

TEST_F(ImportExport, RefusedDocumentsChangeNothing) {
  struct Case {
    std::string body;
    const char* content_type;
    int status;
  };
  // Broken JSON is a 400 and valid JSON of the wrong shape a 422. The event in 2300 is well formed
  // but lies past the store's range, so the import itself refuses it with 400. A text body matches
  // neither of the two formats and finds no route.
  const Case cases[] = {
      {"{", kJson, 400},
      {R"({"nobuckets":{}})", kJson, 422},
      {R"({"buckets":{"x":{"id":"x","type":"t","client":"c","hostname":"h","events":[
           {"timestamp":"2300-01-01T00:00:00Z","duration":0,"data":{}}]}}})",
       kJson, 400},
      {R"({"buckets":{}})", "text/plain", 404},
      {R"({"buckets":{}})", kJson, 200},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/0/import", c.body, c.content_type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
  }
  // Bucket "x" must be missing too: the range check runs over the whole document before the first
  // bucket is created.
  EXPECT_EQ(client_->Get("/api/0/buckets/")->body, "{}");
}

TEST_F(ImportExport, MultipartForms) {
  struct Case {
    testing::FormItems items;
    int status;
  };
  const std::string doc = R"({"buckets":{"m":{"id":"m","type":"t","client":"c","hostname":"h"}}})";
  const std::string second =
      R"({"buckets":{"m2":{"id":"m2","type":"t","client":"c","hostname":"h"}}})";
  // A form without the field and one with unreadable content both give 422, and a good second
  // `buckets` field does not rescue a bad first one. "buckets.json" counts as `buckets`, and the
  // unrelated "_method" field does no harm.
  const Case cases[] = {
      {{{"other", doc, "", ""}}, 422},
      {{{"buckets", "not json", "", ""}}, 422},
      {{{"buckets", "not json", "", ""}, {"buckets", doc, "", ""}}, 422},
      {{{"buckets.json", doc, "buckets.json", "application/json"}, {"_method", "post", "", ""}},
       200},
      // Of two `buckets` fields the first is read, the second ignored.
      {{{"buckets", second, "", ""}, {"buckets", "not json", "", ""}}, 200},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/0/import/", c.items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
  // A 200 alone would not show which part was read, so the buckets are looked up: "m" came from
  // the dotted name and "m2" from the first of two fields.
  EXPECT_EQ(client_->Get("/api/0/buckets/m")->status, 200);
  EXPECT_EQ(client_->Get("/api/0/buckets/m2")->status, 200);
}

TEST_F(ImportExport, ExportNamesAndRoundTrip) {
  auto empty = client_->Get("/api/0/export");
  ASSERT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Disposition"),
            "attachment; filename=zv-buckets-export.json");
  // An empty store still exports a valid document, with an empty `buckets` object and the general
  // file name.
  EXPECT_EQ(models::json_to_string((*models::parse_json(empty->body))["buckets"]), "{}");

  ASSERT_EQ(client_->Post("/api/0/import", kDocument, kJson)->status, 200);
  auto full = client_->Get("/api/0/export");
  ASSERT_EQ(full->status, 200);
  EXPECT_EQ(full->get_header_value("Content-Disposition"),
            "attachment; filename=zv-buckets-export.json");
  EXPECT_EQ(full->get_header_value("Content-Type"), kJson);

  // Into a fresh store the export recreates every bucket with its events.
  TestServer other;
  ASSERT_TRUE(other.ok());
  auto other_client = other.client();
  ASSERT_EQ(other_client->Post("/api/0/import", full->body, kJson)->status, 200);
  // The two equal events survive the trip, because a bucket that is new to the store takes its
  // events without comparing them.
  EXPECT_EQ(other_client->Get("/api/0/buckets/a/events/count")->body, "3");
  EXPECT_EQ(other_client->Get("/api/0/buckets/keyonly/events/count")->body, "1");

  // One bucket left: the full export takes that bucket's name.
  ASSERT_EQ(client_->Delete("/api/0/buckets/keyonly")->status, 200);
  EXPECT_EQ(client_->Get("/api/0/export")->get_header_value("Content-Disposition"),
            "attachment; filename=zv-bucket-export_a.json");
}

TEST(ExportDisposition, ControlCharactersCannotEndTheHeader) {
  struct Case {
    std::optional<std::string> id;
    const char* want;
  };
  // Carriage return and line feed each become an underscore, so "x\r\nSet" turns into "x__Set" and
  // the text stays inside one header line. Spaces and semicolons are kept as they are.
  const Case cases[] = {
      {std::nullopt, "attachment; filename=zv-buckets-export.json"},
      {"b1", "attachment; filename=zv-bucket-export_b1.json"},
      {"a b;c", "attachment; filename=zv-bucket-export_a b;c.json"},
      {"x\r\nSet-Cookie: y", "attachment; filename=zv-bucket-export_x__Set-Cookie: y.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_disposition(c.id), c.want);
}

TEST(EventDedupKey, KeysCompareTheWholeEvent) {
  // The timestamp and data must be valid, as both parse results are dereferenced unchecked.
  auto event = [](const char* ts, double duration, const char* data) {
    models::Event e;
    e.timestamp = *models::datetime_parse_strict(ts);
    e.duration = models::duration_from_seconds(duration);
    e.data = *models::parse_json(data);
    return e;
  };
  // The four keys differ from the base in one respect each: the order of the data keys, which must
  // not count, then 1.0 for 1 and a start one second later, which must.
  auto base = *event_dedup_key(event("2024-01-01T00:00:00Z", 1, R"({"a":1,"b":2})"));
  auto reordered = *event_dedup_key(event("2024-01-01T00:00:00Z", 1, R"({"b":2,"a":1})"));
  auto other_class = *event_dedup_key(event("2024-01-01T00:00:00Z", 1, R"({"a":1.0,"b":2})"));
  auto other_time = *event_dedup_key(event("2024-01-01T00:00:01Z", 1, R"({"a":1,"b":2})"));
  EXPECT_EQ(base, reordered);
  EXPECT_NE(base, other_class);
  EXPECT_NE(base, other_time);
}

// Counts the export files in the system's temporary directory. The search is pinned to position 0,
// so it matches names that begin with the prefix and not those that merely contain it.
size_t export_files_in_tmp() {
  size_t n = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (e.path().filename().string().rfind("zv-export-", 0) == 0) ++n;
  }
  return n;
}

TEST_F(ImportExport, NoExportFileIsLeftBehind) {
  // The directory is shared with other programs and earlier runs, so the count is compared with
  // this starting value and not with zero.
  size_t before = export_files_in_tmp();
  ASSERT_EQ(client_->Post("/api/0/import", kDocument, kJson)->status, 200);
  // A failed export and a successful one are both tried, since each must leave the directory as it
  // was.
  EXPECT_EQ(client_->Get("/api/0/buckets/nope/export")->status, 404);
  EXPECT_EQ(client_->Get("/api/0/export")->status, 200);
  EXPECT_EQ(export_files_in_tmp(), before);
}

}  // namespace
}  // namespace zv::server::endpoints
