/*
 * Drives the bucket and event routes through an HTTP client and checks status, body and headers of
 * the answers. Each test gets its own fixture, whose SetUp takes a client from a test server, so a
 * test first creates the buckets it needs and then works on them. Refusals are mostly checked
 * twice: by the status, and by a later count, list or read showing that nothing was stored. Where
 * the answer's text itself matters, bodies are compared as strings; elsewhere they are parsed and
 * single fields compared.
 */
#include "server/endpoints/bucket_routes.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "models/json_forms.h"
#include "platform/hostname.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using models::Json;
using testing::TestServer;

// Serves in both directions: sent as the type of request bodies and compared for equality with the
// answers' Content-Type, so an added charset parameter would fail the tests.
constexpr const char* kJson = "application/json";

// The id in this body differs from the ids the tests post to: CreateReadListDelete posts it to b1
// and reads back "b1", so the path's id wins over the body's.
const char* kBucketBody =
    R"({"id":"ignored","type":"test","client":"tester","hostname":"box","data":{}})";

// GoogleTest builds a new object of this class for each test, so buckets with the same id in two
// tests belong to different server objects. The client is declared after the server and is
// therefore destroyed before it.
class BucketRoutes : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests may use client_ without
  // checking that the server came up.
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.build_error();
    client_ = server_.client();
  }

  // Accepts only 200, so the id must be new to the server: a second creation answers 304 and fails
  // here. The ASSERT lines leave only this helper; the calling test still goes on.
  void create(const std::string& id, const std::string& body = kBucketBody) {
    auto r = client_->Post(("/api/0/buckets/" + id).c_str(), body, kJson);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }

  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns Json. With no answer, or a body that is not JSON, the caller gets a null Json,
  // and its own comparisons then have to notice.
  Json get_json(const std::string& path, int want_status = 200) {
    auto r = client_->Get(path.c_str());
    EXPECT_TRUE(r) << path;
    if (!r) return {};
    EXPECT_EQ(r->status, want_status) << path << " " << r->body;
    auto parsed = models::parse_json(r->body);
    return parsed ? *parsed : Json();
  }

  TestServer server_;
  std::unique_ptr<testing::HttpClient> client_;
};

TEST_F(BucketRoutes, CreateReadListDelete) {
  // Nothing has been created yet, so the list is an empty JSON object rather than an array:
  // buckets are listed as an object keyed by id, which the contains check further down relies on.
  auto empty = client_->Get("/api/0/buckets/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "{}");
  EXPECT_EQ(empty->get_header_value("Content-Type"), kJson);

  auto created = client_->Post("/api/0/buckets/b1", kBucketBody, kJson);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  EXPECT_EQ(created->body, "");
  // An empty answer names no content type, unlike the JSON answers around it.
  EXPECT_FALSE(created->has_header("Content-Type"));

  // Creating an existing bucket is not an error: it answers 304 with no body, so a client may
  // repeat the creation each time it starts.
  auto again = client_->Post("/api/0/buckets/b1", kBucketBody, kJson);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");

  Json bucket = get_json("/api/0/buckets/b1");
  EXPECT_EQ(bucket["id"], "b1");
  EXPECT_EQ(bucket["hostname"], "box");
  // A trailing slash and doubled slashes must reach the same list route as the plain path.
  for (const char* path : {"/api/0/buckets", "/api/0/buckets/", "//api/0/buckets//"}) {
    Json list = get_json(path);
    EXPECT_TRUE(list.contains("b1")) << path;
  }

  auto deleted = client_->Delete("/api/0/buckets/b1?force=1");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200);
  Json missing = get_json("/api/0/buckets/b1", 404);
  EXPECT_EQ(missing, Json({{"message", "The requested bucket 'b1' does not exist"}}));
}

TEST_F(BucketRoutes, UnknownBucketsAnswer404Everywhere) {
  // The body is null for GET and DELETE; only the POST branch below passes it on.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  // Everything but the bucket is valid in these requests, so the 404 can only come from the bucket
  // lookup. The empty list shows that the bucket is looked up even when there is nothing to
  // insert, and events/1 that a missing bucket is reported as 404, where a missing event in an
  // existing bucket gives 500.
  const Case cases[] = {
      {"GET", "/api/0/buckets/nope", nullptr},
      {"DELETE", "/api/0/buckets/nope", nullptr},
      {"GET", "/api/0/buckets/nope/export", nullptr},
      {"GET", "/api/0/buckets/nope/events", nullptr},
      {"GET", "/api/0/buckets/nope/events/count", nullptr},
      {"GET", "/api/0/buckets/nope/events/1", nullptr},
      {"POST", "/api/0/buckets/nope/events", "[]"},
      {"POST", "/api/0/buckets/nope/heartbeat?pulsetime=1",
       R"({"timestamp":"2024-01-01T00:00:00Z","duration":0,"data":{}})"},
  };
  for (const auto& c : cases) {
    std::string method = c.method;
    testing::HttpResult r = method == "GET"      ? client_->Get(c.path)
                            : method == "DELETE" ? client_->Delete(c.path)
                                                 : client_->Post(c.path, c.body, kJson);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 404) << c.method << " " << c.path;
    EXPECT_EQ(r->body, R"({"message":"The requested bucket 'nope' does not exist"})") << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), kJson);
  }
}

TEST_F(BucketRoutes, CreationNormalisesIdAndHost) {
  // Two values are replaced on creation: the "!local" placeholder by the machine's host name, and
  // the device_id sent as "old" by the server's own, which is "test-device" here.
  create("local", R"({"type":"t","client":"c","hostname":"!local","data":{"device_id":"old"}})");
  Json b = get_json("/api/0/buckets/local");
  auto host = platform::machine_hostname();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(b["hostname"], *host);
  EXPECT_EQ(b["data"]["device_id"], "test-device");
  EXPECT_EQ(b["id"], "local");

  struct Case {
    const char* hostname;  // JSON string text
    int status;
  };
  // The placeholder must match exactly: "!LOCAL" is kept as an ordinary name, and "!local " with
  // its trailing space is no placeholder and falls to the whitespace rule. That rule also covers
  // tabs and the no-break space U+00A0, which arrive as JSON escapes because the raw strings leave
  // the backslashes alone. An empty name contains no whitespace and passes.
  const Case cases[] = {
      {R"("my host")", 400},    {R"("!local ")", 400}, {R"("a\u00a0b")", 400},
      {R"("tab\there")", 400},  {R"("!LOCAL")", 200},  {R"("")", 200},
      {R"("plain-name")", 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each case (h0, h1 and so on) keeps an earlier success from turning a later
    // answer into 304.
    std::string id = "h" + std::to_string(n++);
    std::string body = std::string(R"({"type":"t","client":"c","hostname":)") + c.hostname + "}";
    auto r = client_->Post(("/api/0/buckets/" + id).c_str(), body, kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.hostname << " " << r->body;
  }
  auto space = client_->Post("/api/0/buckets/sp",
                             R"({"type":"t","client":"c","hostname":"my host"})", kJson);
  EXPECT_EQ(space->body,
            R"({"message":"Invalid hostname \"my host\": hostname may not contain whitespace"})");
  // An existing bucket answers 304 before the whitespace rule matters.
  create("exists");
  auto existing = client_->Post("/api/0/buckets/exists",
                                R"({"type":"t","client":"c","hostname":"my host"})", kJson);
  EXPECT_EQ(existing->status, 304);
}

TEST_F(BucketRoutes, CreationBodyEventsAreStored) {
  create("withevents", R"({"type":"t","client":"c","hostname":"h","events":[
      {"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"a":1}},
      {"timestamp":"2024-01-01T00:01:00Z","duration":1,"data":{"a":2}}]})");
  // The count is answered as a bare JSON number, so the body is just the digit.
  EXPECT_EQ(client_->Get("/api/0/buckets/withevents/events/count")->body, "2");
  // Out-of-range events in a creation body are refused before anything is created.
  auto r = client_->Post("/api/0/buckets/late", R"({"type":"t","client":"c","hostname":"h",
      "events":[{"timestamp":"2300-01-01T00:00:00Z","duration":0,"data":{}}]})",
                         kJson);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(client_->Get("/api/0/buckets/late")->status, 404);
}

TEST_F(BucketRoutes, BodiesThatAreNotBuckets) {
  struct Case {
    const char* body;
    const char* content_type;
    int status;
  };
  // The statuses tell the stages apart: text that is not JSON gives 400, JSON that is no valid
  // bucket (hostname missing, or given twice) gives 422, and a body not sent as JSON gives 404,
  // even though the same text creates a bucket when sent as kJson.
  const Case cases[] = {
      {"not json", kJson, 400},
      {R"({"type":"t","client":"c"})", kJson, 422},
      {R"({"type":"t","client":"c","hostname":"h","hostname":"x"})", kJson, 422},
      {kBucketBody, "text/plain", 404},
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/api/0/buckets/x", c.body, c.content_type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
  }
  // An id that does not decode to UTF-8 text would make every later bucket list invalid JSON.
  auto bad_id = client_->Post("/api/0/buckets/a%FFb", kBucketBody, kJson);
  ASSERT_TRUE(bad_id);
  EXPECT_EQ(bad_id->status, 422);
  // None of the refused creations, all aimed at x or the undecodable id, may have left a bucket
  // behind.
  EXPECT_EQ(get_json("/api/0/buckets/").size(), 0u);
}

TEST_F(BucketRoutes, EventsHeartbeatsCountsAndWindows) {
  create("b");
  // The first event covers 10:00 to 11:00 UTC. The second is written as 12:00 at +01:00, which is
  // 11:00 UTC, so it lies outside the 10:30 to 10:45 window used below.
  auto inserted =
      client_->Post("/api/0/buckets/b/events",
                    R"([{"timestamp":"2024-01-01T10:00:00Z","duration":3600,"data":{"a":1}},
                                    {"timestamp":"2024-01-01T12:00:00+01:00","duration":0,"data":{}}])",
                    kJson);
  ASSERT_TRUE(inserted);
  ASSERT_EQ(inserted->status, 200) << inserted->body;
  Json events = *models::parse_json(inserted->body);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0]["id"].is_number_integer());

  EXPECT_EQ(client_->Get("/api/0/buckets/b/events/count")->body, "2");

  // The hour-long event is cut to the window at both ends: it starts at 10:30 and lasts 15
  // minutes, 900 seconds, instead of the stored 3600.
  Json clipped =
      get_json("/api/0/buckets/b/events?start=2024-01-01T10:30:00Z&end=2024-01-01T10:45:00Z");
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0]["timestamp"], "2024-01-01T10:30:00Z");
  EXPECT_EQ(clipped[0]["duration"], 900.0);

  // The same window as stored, and "false" as when absent.
  const std::string window =
      "/api/0/buckets/b/events?start=2024-01-01T10:30:00Z&end=2024-01-01T10:45:00Z";
  Json whole = get_json(window + "&unclipped=true");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0]["timestamp"], "2024-01-01T10:00:00Z");
  EXPECT_EQ(whole[0]["duration"], 3600.0);
  EXPECT_EQ(whole[0]["id"], events[0]["id"]);
  EXPECT_EQ(get_json(window + "&unclipped=false"), clipped);

  Json all = get_json("/api/0/buckets/b/events");
  EXPECT_EQ(all.size(), 2u);
  // A limit of 0 means no events rather than no limit, and a window whose start lies after its end
  // is an empty list with 200, not an error.
  EXPECT_EQ(get_json("/api/0/buckets/b/events?limit=0").size(), 0u);
  EXPECT_EQ(get_json("/api/0/buckets/b/events?start=2025-01-01T00:00:00Z&end=2024-01-01T00:00:00Z")
                .size(),
            0u);

  // The id is taken from the insert answer, whose first entry is the first event sent; the data
  // read back, a equal to 1, confirms it.
  std::string id = std::to_string(events[0]["id"].get<int64_t>());
  Json single = get_json("/api/0/buckets/b/events/" + id + "?x=1");
  EXPECT_EQ(single["data"]["a"], 1);
  // Reading and deleting treat an absent event differently: the read answers 500, while the delete
  // answers 200 and removes nothing. The count of 1 afterwards shows that only the real id took an
  // event away.
  auto absent = client_->Get("/api/0/buckets/b/events/999999");
  EXPECT_EQ(absent->status, 500);
  auto del = client_->Delete(("/api/0/buckets/b/events/" + id).c_str());
  EXPECT_EQ(del->status, 200);
  EXPECT_EQ(del->body, "");
  EXPECT_EQ(client_->Delete("/api/0/buckets/b/events/999999")->status, 200);
  EXPECT_EQ(client_->Get("/api/0/buckets/b/events/count")->body, "1");

  // Heartbeats with equal data within the pulse time merge into one event.
  create("hb");
  // The pulse time 1e1 is 10 seconds. The beats come at 0, 5 and 9 seconds, so the gaps of 5 and 4
  // both lie within it, and the single merged event lasts 9 seconds.
  const char* beats[] = {
      R"({"timestamp":"2024-01-01T00:00:00Z","duration":0,"data":{"app":"x"}})",
      R"({"timestamp":"2024-01-01T00:00:05Z","duration":0,"data":{"app":"x"}})",
      R"({"timestamp":"2024-01-01T00:00:09Z","duration":0,"data":{"app":"x"}})",
  };
  for (const char* beat : beats) {
    auto r = client_->Post("/api/0/buckets/hb/heartbeat?pulsetime=1e1", beat, kJson);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  Json merged = get_json("/api/0/buckets/hb/events");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["duration"], 9.0);
  EXPECT_EQ(client_->Get("/api/0/buckets/hb/events/count")->body, "1");
}

// Event answers are written by the event writer: keys id, timestamp, duration, data in this
// order, the data's own keys sorted.
TEST_F(BucketRoutes, EventAnswersKeepTheWriterKeyOrder) {
  create("w");
  // Everything that follows the id, which the store assigns and the test cannot know. The beat
  // below sends its keys in another order and leaves the duration out, so the tail also shows the
  // sorting and the default of 0.0.
  const std::string tail =
      R"(,"timestamp":"2024-01-01T00:00:00Z","duration":0.0,"data":{"a":{"b":3,"y":2},"z":1}})";
  const char* beat = R"({"data":{"z":1,"a":{"y":2,"b":3}},"timestamp":"2024-01-01T00:00:00Z"})";
  auto hb = client_->Post("/api/0/buckets/w/heartbeat?pulsetime=0", beat, kJson);
  ASSERT_TRUE(hb);
  ASSERT_EQ(hb->status, 200) << hb->body;
  // A find that may start only at position 0 is a prefix check; together with the ends_with below
  // it leaves only the id's value open.
  EXPECT_EQ(hb->body.rfind(R"({"id":)", 0), 0u) << hb->body;
  EXPECT_TRUE(hb->body.ends_with(tail)) << hb->body;
  EXPECT_EQ(hb->get_header_value("Content-Type"), kJson);

  auto inserted = client_->Post("/api/0/buckets/w/events", std::string("[") + beat + "]", kJson);
  ASSERT_TRUE(inserted);
  ASSERT_EQ(inserted->status, 200) << inserted->body;
  EXPECT_EQ(inserted->body.rfind(R"([{"id":)", 0), 0u) << inserted->body;
  EXPECT_TRUE(inserted->body.ends_with(tail + "]")) << inserted->body;

  // The inserted event has the same time, duration and data as the heartbeat's, so the list ends
  // in the same text whichever of them comes last.
  auto listed = client_->Get("/api/0/buckets/w/events");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->body.rfind(R"([{"id":)", 0), 0u) << listed->body;
  EXPECT_TRUE(listed->body.ends_with(tail + "]")) << listed->body;
}

// Event lists are answered with write_event_list_json's text, byte for byte, whatever their
// length: a short list whole (with its length), a long one in chunks as it is written.
TEST_F(BucketRoutes, EventListsAnswerTheListTextWholeOrInPieces) {
  struct Case {
    int events;
    bool in_pieces;
  };
  // About 118 bytes an event: a piece of 64 KiB holds some 555 of them.
  for (Case c :
       {Case{0, false}, Case{3, false}, Case{540, false}, Case{580, true}, Case{5'000, true}}) {
    // Each size gets its own bucket, so the lists of different cases do not mix.
    const std::string bucket = "list" + std::to_string(c.events);
    create(bucket);
    std::vector<models::Event> events;
    for (int i = 0; i < c.events; ++i) {
      models::Event e;
      // Start times one second apart give the events an unambiguous order, which the comparison
      // with the reversed list below needs.
      e.timestamp = *models::datetime_from_unix_seconds(1'700'000'000 + i);
      e.duration = models::duration_from_millis(1'500);
      e.data = {{"app", "editor"}, {"title", "Window title number " + std::to_string(i % 7)}};
      events.push_back(std::move(e));
    }
    std::string body;
    models::write_event_list_json(body, events);
    // Guards the estimate above: 540 events at 118 bytes make 63,720 bytes, just under the 65,536
    // limit, and 580 make 68,440, just over. If the event text changes in length, this line fails
    // and shows that the counts need adjusting.
    EXPECT_EQ(body.size() > 64 * 1024, c.in_pieces) << body.size();
    auto inserted = client_->Post("/api/0/buckets/" + bucket + "/events", body, kJson);
    ASSERT_TRUE(inserted);
    ASSERT_EQ(inserted->status, 200) << inserted->body;
    // Read straight from the store to learn the assigned ids, which the expected texts must
    // contain.
    auto stored = server_.store().get_events(bucket, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(stored);
    // The store returns the newest event first, and so does the read route, while the insert route
    // answers in the order sent, which is oldest first here. Hence one expected text for each.
    std::vector<models::Event> oldest_first(stored->rbegin(), stored->rend());
    std::string echoed, listed;
    models::write_event_list_json(echoed, oldest_first);
    models::write_event_list_json(listed, *stored);
    auto read = client_->Get("/api/0/buckets/" + bucket + "/events");
    ASSERT_TRUE(read);
    // The pointers tell the two answers apart, so each is compared with its own text while the
    // header checks are shared.
    for (const auto* r : {&*inserted, &*read}) {
      EXPECT_EQ(r->body, r == &*read ? listed : echoed) << c.events;
      EXPECT_EQ(r->get_header_value("Content-Type"), kJson);
      // An absent header reads as an empty string. A chunked answer has no Content-Length, since
      // its length is not announced before the text is written.
      EXPECT_EQ(r->get_header_value("Transfer-Encoding"), c.in_pieces ? "chunked" : "") << c.events;
      EXPECT_EQ(r->has_header("Content-Length"), !c.in_pieces) << c.events;
    }
  }
}

TEST_F(BucketRoutes, ParameterErrors) {
  create("b");
  // A valid heartbeat used for the POST cases, so that only the query decides the status.
  const char* beat = R"({"timestamp":"2024-01-01T00:00:00Z","duration":0,"data":{}})";
  struct Case {
    const char* method;
    std::string path;
    int status;
    std::string message;  // checked when not empty
  };
  const std::string start_prefix =
      "Failed to parse starttime, datetime needs to be in rfc3339 format: ";
  // In general 422 marks a value that does not parse as its type or a parameter wrongly repeated,
  // and 400 a value that parses but is refused, or a bad time or unclipped flag. So pulsetime=abc
  // is 422 and inf is 400; event id -5 is 400, while 9223372036854775808, one above the signed
  // 64-bit maximum, is 422. With both times bad, the start is reported. A repeated pulsetime uses
  // the first value, whereas a repeated limit is refused. The count route ignores limit
  // altogether.
  const Case cases[] = {
      {"GET", "/api/0/buckets/b/events?start=2020-01-01", 400,
       start_prefix + "premature end of input"},
      {"GET", "/api/0/buckets/b/events?start=bad&end=bad", 400,
       start_prefix + "premature end of input"},
      {"GET", "/api/0/buckets/b/events?end=2020-01-01T00:00:00Zx", 400,
       "Failed to parse endtime, datetime needs to be in rfc3339 format: trailing input"},
      {"GET", "/api/0/buckets/b/events?start=2300-01-01T00:00:00Z", 400,
       start_prefix + "input is out of range"},
      {"GET", "/api/0/buckets/b/events?limit=-1", 422, ""},
      {"GET", "/api/0/buckets/b/events?limit=1&limit=2", 422, ""},
      {"GET", "/api/0/buckets/b/events?start=2020-01-01T00:00:00Z&start=2020-01-01T00:00:00Z", 422,
       ""},
      {"GET", "/api/0/buckets/b/events/abc", 422, ""},
      {"GET", "/api/0/buckets/b/events/5?x=a", 422, ""},
      {"GET", "/api/0/buckets/b/events/5?x=1&y=2", 422, ""},
      {"POST", "/api/0/buckets/b/heartbeat", 422, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=abc", 422, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=inf", 400,
       "The pulsetime must be a finite number of seconds, got 'inf'."},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=NaN", 400, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=5&pulsetime=abc", 200, ""},
      {"GET",
       "/api/0/buckets/b/events?start=2020-01-01%2000:00:00Z&end=2020-01-02t00:00:00%2B01:00", 200,
       ""},
      {"GET", "/api/0/buckets/b/events?start=2020-01-01T00:00:00Q", 400,
       start_prefix + "input contains invalid characters"},
      {"GET", "/api/0/buckets/b/events?limit=%2B3&other=x&other=y", 200, ""},
      {"GET", "/api/0/buckets/b/events?unclipped=yes", 400,
       "The unclipped value must be true or false, got \"yes\"."},
      {"GET", "/api/0/buckets/b/events?unclipped=True", 400, ""},
      {"GET", "/api/0/buckets/b/events?unclipped=", 400,
       "The unclipped value must be true or false, got \"\"."},
      {"GET", "/api/0/buckets/b/events?unclipped=true&unclipped=true", 422, ""},
      {"GET", "/api/0/buckets/b/events/count?limit=x", 200, ""},
      {"GET", "/api/0/buckets/b/events/-5", 400,
       "The event id -5 is negative: event ids start at 0."},
      {"GET", "/api/0/buckets/b/events/9223372036854775808", 422, ""},
      {"GET", "/api/0/buckets/b/events/5?x=18446744073709551616", 422, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=-Infinity", 400, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=1e300", 200, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=-1e300", 200, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=9223372036.854775807", 200, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=-5", 200, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=", 422, ""},
      {"POST", "/api/0/buckets/b/heartbeat?pulsetime=%2B.5e1", 200, ""},
  };
  for (const auto& c : cases) {
    std::string method = c.method;
    auto r =
        method == "GET" ? client_->Get(c.path.c_str()) : client_->Post(c.path.c_str(), beat, kJson);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << r->body;
    // Cases without a message check the status alone, so their body need not be JSON with a
    // message.
    if (!c.message.empty()) {
      auto body = models::parse_json(r->body);
      ASSERT_TRUE(body.has_value()) << r->body;
      EXPECT_EQ((*body)["message"], c.message) << c.path;
    }
  }
}

TEST_F(BucketRoutes, EventsOutsideTheStoreRangeAreRefusedWhole) {
  create("b");
  // Signed 64-bit nanoseconds reach about 292 years to either side of 1970, so 2300 and 1600 both
  // fall outside. In the last list the start fits but the duration of 1e12 seconds, over 31,000
  // years, does not. The first list opens with a valid event to show that it is not stored on its
  // own.
  const char* lists[] = {
      R"([{"timestamp":"2024-01-01T00:00:00Z","duration":0,"data":{}},
          {"timestamp":"2300-01-01T00:00:00Z","duration":0,"data":{}}])",
      R"([{"timestamp":"1600-01-01T00:00:00Z","duration":0,"data":{}}])",
      R"([{"timestamp":"2024-01-01T00:00:00Z","duration":1e12,"data":{}}])",
  };
  for (const char* list : lists) {
    auto r = client_->Post("/api/0/buckets/b/events", list, kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << list;
  }
  auto beat =
      client_->Post("/api/0/buckets/b/heartbeat?pulsetime=1",
                    R"({"timestamp":"2300-01-01T00:00:00Z","duration":0,"data":{}})", kJson);
  EXPECT_EQ(beat->status, 400);
  // Still 0, so the valid first event of the mixed list was not inserted before the late one was
  // found.
  EXPECT_EQ(client_->Get("/api/0/buckets/b/events/count")->body, "0");
  // Heartbeats at the edges of the range, with pulse times that reach far beyond it, merge.
  create("edge");
  // The largest storable time is 9223372036.854775807 seconds after 1970, that is 23:47:16.85 on
  // this day, so these are the last two whole seconds. Adding or subtracting a pulse time of 1e300
  // seconds would leave the 64-bit range, yet the beat must answer 200.
  for (const char* at : {"2262-04-11T23:47:15Z", "2262-04-11T23:47:16Z"}) {
    for (const char* pulse : {"1e300", "-1e300"}) {
      auto r = client_->Post(
          ("/api/0/buckets/edge/heartbeat?pulsetime=" + std::string(pulse)).c_str(),
          std::string(R"({"timestamp":")") + at + R"(","duration":0,"data":{}})", kJson);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200) << at << " " << pulse << " " << r->body;
    }
  }
  // The same at the lower end: the smallest storable time is about 00:12:43.15 on this day, which
  // makes 00:12:44 the first whole second inside the range.
  for (const char* at : {"1677-09-21T00:12:44Z", "1677-09-21T00:12:45Z"}) {
    auto r = client_->Post("/api/0/buckets/edge/heartbeat?pulsetime=-1e300",
                           std::string(R"({"timestamp":")") + at + R"(","duration":0,"data":{}})",
                           kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << at << " " << r->body;
  }
}

TEST_F(BucketRoutes, ExportDownloadsUnderTheBucketName) {
  create("b1");
  auto r = client_->Get("/api/0/buckets/b1/export");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The bucket's id becomes part of the file name, so a browser saves exports of different buckets
  // under different names.
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=zv-bucket-export_b1.json");
  EXPECT_EQ(r->get_header_value("Content-Type"), kJson);
  // The export wraps the bucket in a "buckets" object keyed by id, even when a single one is
  // exported.
  auto doc = models::parse_json(r->body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE((*doc)["buckets"].contains("b1"));
}

}  // namespace
}  // namespace zv::server::endpoints
