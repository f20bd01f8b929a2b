// The REST client against the real zv-desktop --daemon: every bucket and event operation round-
// trips, the API key is sent as the server expects it, and a server that starts late is waited for.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "client/zv_client.h"
#include "models/json_forms.h"
#include "platform/env.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using client::ClientError;
using client::ZvClient;
using namespace std::chrono_literals;

class ClientServerTest : public ::testing::Test {
 protected:
  // The client in this process keeps its locks in the test's own folder, so neither a client of
  // the user nor one from another test can hold them.
  void SetUp() override { zv::platform::set_env("XDG_CACHE_HOME", home_.cache().c_str()); }

  // Starts the daemon and returns at once, before it listens, so a caller has to wait for it
  // before the first request. It runs in the environment of home_, which keeps its files and
  // configuration inside the test's folder. The caller owns the process and must keep the pointer
  // for as long as the server is needed.
  std::unique_ptr<Process> start_daemon(uint16_t port) {
    return std::make_unique<Process>(
        program_path("zv-desktop"),
        std::vector<std::string>{"--daemon", "--port", std::to_string(port)}, home_.environment(),
        home_.root());
  }

  TempHome home_;
};

// The timestamp must be one that parses, as the result is dereferenced unchecked. The id is left
// unset, so that the server gives one when it stores the event.
models::Event event_at(const char* timestamp, double seconds, const char* app) {
  models::Event e;
  e.timestamp = *models::datetime_parse_relaxed(timestamp);
  e.duration = models::duration_from_seconds(seconds);
  e.data = models::Json::object();
  e.data["app"] = app;
  return e;
}

TEST_F(ClientServerTest, EveryBucketAndEventOperationRoundTrips) {
  uint16_t port = free_port();
  auto daemon = start_daemon(port);
  auto made = ZvClient::create("127.0.0.1", port, "zv-sync", std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  // Taken as const to show that waiting and all the operations below work on a const client.
  const ZvClient& c = *made;
  // This wait ends once the server accepts a connection. The next line then waits for a real HTTP
  // answer, so that the first operation does not meet a server that is still starting.
  ASSERT_TRUE(c.wait_for_start());
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << daemon->err();

  auto info = c.get_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_FALSE(info->device_id.empty());

  // The id holds a slash, a space and a letter outside ASCII. It comes back unchanged only if the
  // client escapes it and the server undoes that in the same way.
  const std::string id = "my bucket/1 é";
  models::Bucket bucket;
  bucket.id = id;
  bucket.type = "currentwindow";
  bucket.client = "zv-test";
  bucket.hostname = "host";
  bucket.created = models::datetime_parse_relaxed("2024-05-01T00:00:00Z").value();
  bucket.data["origin"] = "test";
  ASSERT_TRUE(c.create_bucket(bucket));
  ASSERT_TRUE(c.create_bucket(bucket)) << "an existing bucket answers 304, a success";

  auto buckets = c.get_buckets();
  ASSERT_TRUE(buckets) << buckets.error().text();
  ASSERT_EQ(buckets->count(id), 1u);
  EXPECT_EQ(buckets->at(id).client, "zv-test");
  auto read = c.get_bucket(id);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->type, "currentwindow");
  EXPECT_TRUE(models::json_equals(read->data, bucket.data));

  std::vector<models::Event> events = {event_at("2024-05-01T10:00:00Z", 60, "editor"),
                                       event_at("2024-05-01T11:00:00.250Z", 30, "browser")};
  ASSERT_TRUE(c.insert_events(id, events));
  auto count = c.get_event_count(id);
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 2);

  // A heartbeat that continues the newest event extends it.
  ASSERT_TRUE(c.heartbeat(id, event_at("2024-05-01T11:00:20Z", 20, "browser"), 60));
  auto all = c.get_events(id, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  // Events come back newest first, the reverse of the order in which they were inserted.
  EXPECT_EQ((*all)[0].data["app"], "browser");
  EXPECT_EQ(models::duration_to_seconds((*all)[0].duration), 39.75);
  EXPECT_EQ((*all)[1].data["app"], "editor");

  // The window opens exactly at the browser event's start, which still counts as inside. The
  // editor event ended at 10:01 and is left out.
  auto window = c.get_events(id, models::datetime_parse_relaxed("2024-05-01T11:00:00.250Z").value(),
                             models::datetime_parse_relaxed("2024-05-02T00:00:00Z").value(), 5);
  ASSERT_TRUE(window) << window.error().text();
  ASSERT_EQ(window->size(), 1u);
  EXPECT_EQ((*window)[0].data["app"], "browser");
  auto newest = c.get_events(id, std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 1u);

  // The id was given by the server, and it has to be there before the next line dereferences it.
  ASSERT_TRUE((*all)[1].id);
  ASSERT_TRUE(c.delete_event(id, *(*all)[1].id));
  // If the request fails, -1 stands in for the count, so the check fails instead of reading a
  // missing value.
  EXPECT_EQ(c.get_event_count(id).value_or(-1), 1);

  // A missing bucket is a status error with code 404, for every operation.
  auto missing = c.get_bucket("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ClientError::Kind::kStatus);
  EXPECT_EQ(missing.error().text(),
            "HTTP status client error (404 Not Found) for url (http://127.0.0.1:" +
                std::to_string(port) + "/api/0/buckets/nope)");
  EXPECT_EQ(c.get_events("nope", std::nullopt, std::nullopt, std::nullopt).error().status, 404);
  EXPECT_EQ(c.insert_events("nope", events).error().status, 404);
  EXPECT_EQ(c.heartbeat("nope", events[0], 5).error().status, 404);
  EXPECT_EQ(c.get_event_count("nope").error().status, 404);
}

TEST_F(ClientServerTest, TheKeyOfTheServerConfigurationIsSentAsABearerHeader) {
  std::filesystem::path config = home_.config() / "zorvek" / "zv-server-core" / "config.toml";
  std::filesystem::create_directories(config.parent_path());
  // Written before the daemon starts, so that it finds the key. The file holds a backslash and a
  // "t", which TOML reads as a tab; the client below is given the tab itself.
  std::ofstream(config) << "[auth]\napi_key = \"k\\te y\"\n";
  uint16_t port = free_port();
  auto daemon = start_daemon(port);
  // The information is served without a key, so this wait works although a key is configured.
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << daemon->err();

  auto keyed = ZvClient::create("127.0.0.1", port, "zv-sync", "k\te y");
  ASSERT_TRUE(keyed);
  auto buckets = keyed->get_buckets();
  EXPECT_TRUE(buckets) << buckets.error().text();

  auto bare = ZvClient::create("localhost", port, "zv-other", std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->get_info());  // info needs no key
  auto refused = bare->get_buckets();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
}

TEST_F(ClientServerTest, AServerThatStartsLateIsWaitedFor) {
  uint16_t port = free_port();
  auto made = ZvClient::create("127.0.0.1", port, "zv-sync", std::nullopt);
  ASSERT_TRUE(made);
  std::unique_ptr<Process> daemon;
  // The daemon is started from a second thread because this one is blocked in wait_for_start. The
  // pointer is declared outside, so the process outlives the thread.
  std::thread late([&] {
    std::this_thread::sleep_for(1500ms);
    daemon = start_daemon(port);
  });
  auto start = std::chrono::steady_clock::now();
  auto waited = made->wait_for_start();
  auto took = std::chrono::steady_clock::now() - start;
  // The join comes before the checks for two reasons: `daemon` is written by the other thread and
  // must not be read earlier, and a failed ASSERT would return with the thread still joinable,
  // which ends the whole program.
  late.join();
  ASSERT_TRUE(waited) << waited.error().text() << "\n" << daemon->err();
  // Less than 1500 ms would mean that the wait ended before there was a server at all.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
  // Before the wait returned the server accepted a connection; it answers now.
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << daemon->err();
  EXPECT_TRUE(made->get_info());
}

}  // namespace
}  // namespace zv::e2e
