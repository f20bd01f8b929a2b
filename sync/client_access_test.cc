/*
 * Checks the REST adapter against a local fake HTTP server, covering both the requests it sends
 * and the errors it makes of the answers. The function answer picks a response from the path and
 * method, and the server records each request for request_lines to list in order. The fixture
 * starts the server first, then creates a client on its port, then the adapter over that client.
 * Failures are chosen through the bucket name or event id, so no test has to change the server's
 * behaviour midway.
 */
#include "sync/client_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "datastore/testing/sql_test_support.h"
#include "platform/env.h"
#include "testing/fake_http_server.h"

namespace zv::sync {
namespace {

using datastore::DatastoreError;
using datastore::DatastoreErrorKind;
using datastore::testing::LogCapture;
using datastore::testing::TempDir;

constexpr const char* kBucketJson =
    R"({"id":"b","type":"t","client":"c","hostname":"h","created":"2024-01-01T00:00:00Z",)"
    R"("data":{},"metadata":{"start":null,"end":null},"events":null,"last_updated":null})";
// This one event is served whatever the query asks for, so start and limit can only be checked
// through the recorded request, not through the events returned.
constexpr const char* kEventsJson =
    R"([{"id":7,"timestamp":"2024-01-01T10:00:00Z","duration":60.0,"data":{"k":"v"}}])";

// Answers of a stand-in for the local server, by route; bucket "missing" is absent, bucket
// "broken" fails every request, and deleting event 2 fails.
zv::testing::FakeResponse answer(const zv::testing::FakeRequest& req) {
  // The query is cut off so that a route such as /events matches with or without start, limit or
  // pulsetime.
  const std::string path = req.target.substr(0, req.target.find('?'));
  zv::testing::FakeResponse res;
  res.headers = {{"Content-Type", "application/json"}};
  // Looks for the name anywhere in the path, so the bucket itself, its events and its heartbeat
  // all fail. Because this is tested before the method is looked at, reads and writes fail alike.
  const bool broken = path.find("/broken") != std::string::npos;
  if (broken || path.ends_with("/events/2")) {
    res.status = 500;
    res.reason = "Internal Server Error";
  } else if (path == "/api/0/buckets/missing") {
    res.status = 404;
    res.reason = "Not Found";
  } else if (path == "/api/0/buckets/") {
    res.body = std::string("{\"b\":") + kBucketJson + "}";
  } else if (req.method == "GET" && path.ends_with("/events/count")) {
    // For bucket "nan" the request itself succeeds but the body is not a number, which brings out
    // the client's parse error rather than a status error.
    res.body = path.find("/nan/") != std::string::npos ? "many" : "3";
  } else if (req.method == "GET" && path.ends_with("/events")) {
    res.body = kEventsJson;
  } else if (req.method == "GET") {
    res.body = kBucketJson;
  } else if (path.ends_with("/events")) {
    res.body = "[]";
  } else if (path.ends_with("/heartbeat")) {
    res.body = R"({"id":1,"timestamp":"2024-01-01T10:00:00Z","duration":0.0,"data":{}})";
  }
  return res;
}

// Targets keep their query string, so comparing these lines also checks parameter order and
// encoding.
std::vector<std::string> request_lines(const zv::testing::FakeHttpServer& server) {
  std::vector<std::string> lines;
  for (const zv::testing::FakeRequest& req : server.requests())
    lines.push_back(req.method + " " + req.target);
  return lines;
}

class ClientAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's lock file goes below the temporary cache folder.
    zv::platform::set_env("XDG_CACHE_HOME", tmp_.path().c_str());
    auto made = client::ZvClient::create("127.0.0.1", static_cast<uint16_t>(server_.port()),
                                         "zv-sync-test", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    client_.emplace(std::move(*made));
    // The adapter keeps a reference to the client held inside client_, so the client must be in
    // place first and must not be replaced afterwards.
    access_.emplace(*client_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  // Declaration order matters: members are destroyed in reverse, so the adapter goes before the
  // client it refers to, and the client before the server and the temporary folder.
  TempDir tmp_;
  zv::testing::FakeHttpServer server_{answer};
  std::optional<client::ZvClient> client_;
  std::optional<ClientAccess> access_;
};

models::Event event_at(unsigned hour) {
  models::Event e;
  e.timestamp = *models::datetime_from_civil(2024, 1, 1, hour);
  e.duration = models::duration_from_secs(1);
  return e;
}

// One pass over the operations, whose requests are then compared as a whole list, so an extra,
// missing or reordered request fails the test. The empty deletion near the end must leave no trace
// in that list.
TEST_F(ClientAccessTest, OperationsMapToTheirRequests) {
  EXPECT_EQ(access_->fmt(), "ZvClient(baseurl=" + url("/") + ")");
  auto buckets = access_->get_buckets();
  ASSERT_TRUE(buckets.has_value()) << buckets.error();
  EXPECT_EQ(buckets->count("b"), 1u);
  auto bucket = access_->get_bucket("b");
  ASSERT_TRUE(bucket.has_value());
  EXPECT_EQ(bucket->hostname, "h");
  models::Bucket created = *bucket;
  created.id = "new";
  EXPECT_TRUE(access_->create_bucket(created).has_value());
  // The start of 09:00 is expected in the query with its colons as %3A and its plus sign as %2B; a
  // bare plus would commonly be read as a space.
  auto events = access_->get_events("b", event_at(9).timestamp, std::nullopt, 5);
  ASSERT_TRUE(events.has_value()) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].id, 7);
  EXPECT_TRUE(access_->insert_events("b", {event_at(1), event_at(2)}).has_value());
  // Must directly follow the insertion, since it reads the latest request. Two elements show that
  // both events travel in one body.
  EXPECT_EQ(models::parse_json(server_.last_request().body)->size(), 2u);
  EXPECT_EQ(access_->get_event_count("b"), 3);
  EXPECT_TRUE(access_->heartbeat("b", event_at(3), 0.5).has_value());
  EXPECT_TRUE(access_->delete_events("b", {}).has_value());
  EXPECT_EQ(request_lines(server_),
            (std::vector<std::string>{
                "GET /api/0/buckets/",
                "GET /api/0/buckets/b",
                "POST /api/0/buckets/new",
                "GET /api/0/buckets/b/events?start=2024-01-01T09%3A00%3A00%2B00%3A00"
                "&limit=5&unclipped=true",
                "POST /api/0/buckets/b/events",
                "GET /api/0/buckets/b/events/count",
                "POST /api/0/buckets/b/heartbeat?pulsetime=0.5",
            }));
}

// Both failures are status errors, so only the number separates them: 404 becomes the
// missing-bucket error, 500 an internal one.
TEST_F(ClientAccessTest, GetBucketTellsAMissingBucketFromOtherFailures) {
  // The capture has to exist before the call whose warning it is to hold.
  LogCapture log;
  auto missing = access_->get_bucket("missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), DatastoreError::no_such_bucket("missing"));
  EXPECT_TRUE(
      log.contains("[warning] [zv_sync::accessmethod] ClientError { kind: Status, "
                   "status: Some(404), url: Some(\"" +
                   url("/api/0/buckets/missing") + "\")"))
      << log.text();
  auto broken = access_->get_bucket("broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_EQ(broken.error().text(),
            "Unexpected error fetching bucket broken: "
            "HTTP status server error (500 Internal "
            "Server Error) for url (" +
                url("/api/0/buckets/broken") + ")");
  // Unlike get_bucket, creation adds no sentence of its own, so the text starts directly with the
  // client's message.
  auto create = access_->create_bucket([] {
    models::Bucket b;
    b.id = "broken";
    return b;
  }());
  ASSERT_FALSE(create.has_value());
  EXPECT_EQ(create.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_TRUE(create.error().text().starts_with("HTTP status server error (500"));
}

// Inserting and sending a heartbeat both meet status 500 on the same bucket, which shows that the
// different texts come from the adapter and not from the answer.
TEST_F(ClientAccessTest, TextFailuresUseDisplayTextButHeartbeatTheDebugText) {
  auto insert = access_->insert_events("broken", {event_at(1)});
  ASSERT_FALSE(insert.has_value());
  EXPECT_EQ(insert.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                                url("/api/0/buckets/broken/events") + ")");
  auto heartbeat = access_->heartbeat("broken", event_at(1), 60);
  ASSERT_FALSE(heartbeat.has_value());
  EXPECT_TRUE(
      heartbeat.error().text().starts_with("ClientError { kind: Status, status: Some(500), "))
      << heartbeat.error();
  auto count = access_->get_event_count("nan");
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(count.error().text().starts_with("could not parse get_event_count response: "))
      << count.error();
}

// Event 2 is the one the server refuses. The recorded requests end with it, which proves that
// event 3 was never tried.
TEST_F(ClientAccessTest, DeleteStopsAtTheFirstFailure) {
  auto deleted = access_->delete_events("b", {1, 2, 3});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), "HTTP status server error (500 Internal Server Error) for url (" +
                                 url("/api/0/buckets/b/events/2") + ")");
  EXPECT_EQ(request_lines(server_), (std::vector<std::string>{"DELETE /api/0/buckets/b/events/1",
                                                              "DELETE /api/0/buckets/b/events/2"}));
}

TEST(ClientAccess, AStoppedServerIsAnInternalError) {
  TempDir tmp;
  zv::platform::set_env("XDG_CACHE_HOME", tmp.path().c_str());
  // Declared outside the block so that the client outlives the server it was made for.
  std::optional<client::ZvClient> client;
  {
    // The server is destroyed at the end of this block, after which nothing answers on the port.
    // The later requests therefore fail without an HTTP status, and get_bucket must not take that
    // for a missing bucket.
    zv::testing::FakeHttpServer gone(answer);
    auto made = client::ZvClient::create("127.0.0.1", static_cast<uint16_t>(gone.port()),
                                         "zv-sync-test-stopped", std::nullopt);
    ASSERT_TRUE(made.has_value());
    client.emplace(std::move(*made));
  }
  ClientAccess access(*client);
  LogCapture log;
  auto bucket = access.get_bucket("b");
  ASSERT_FALSE(bucket.has_value());
  EXPECT_EQ(bucket.error().kind, DatastoreErrorKind::InternalError);
  EXPECT_TRUE(
      bucket.error().text().starts_with("Unexpected error fetching bucket b: error "
                                        "sending request for url ("))
      << bucket.error().text();
  EXPECT_TRUE(log.contains("ClientError { kind: Request, "));
  EXPECT_TRUE(access.get_buckets().error().text().starts_with("error sending request"));
}

}  // namespace
}  // namespace zv::sync
