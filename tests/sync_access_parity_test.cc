// The sync engine's two access methods against each other: the same operations on the real
// zv-desktop --daemon (through the REST client) and on a store file give the same buckets and
// events, so the bucket sync behaves alike in both directions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "client/zv_client.h"
#include "datastore/datastore.h"
#include "models/testing/builders.h"
#include "platform/env.h"
#include "sync/client_access.h"
#include "sync/datastore_access.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;
using datastore::DatastoreErrorKind;

models::Event event_at(unsigned hour, unsigned minute, double seconds, const char* app) {
  models::Event e;
  e.timestamp = *models::datetime_from_civil(2024, 5, 1, hour, minute);
  e.duration = models::duration_from_seconds(seconds);
  e.data = {{"app", app}};
  return e;
}

// What a store holds after the script, without the ids each store gives.
struct Outcome {
  std::vector<std::string> events;
  std::vector<std::string> window;
  int64_t count = 0;
  DatastoreErrorKind missing_kind = DatastoreErrorKind::InternalError;
};

std::vector<std::string> texts(const std::vector<models::Event>& events) {
  std::vector<std::string> out;
  for (models::Event e : events) {
    e.id.reset();
    out.push_back(models::event_debug_text(e));
  }
  return out;
}

Outcome run_script(const sync::AccessMethod& store) {
  Outcome outcome;
  models::Bucket bucket = models::testing::bucket_record(
      "window", "currentwindow", "zv-test", "host", models::datetime_from_civil(2024, 5, 1));
  EXPECT_TRUE(store.create_bucket(bucket).has_value()) << store.fmt();
  EXPECT_TRUE(
      store.insert_events("window", {event_at(10, 0, 60, "editor"), event_at(11, 0, 30, "browser")})
          .has_value());
  // Continues the browser event within the pulse time: merged, not added.
  EXPECT_TRUE(store.heartbeat("window", event_at(11, 0, 50, "browser"), 60).has_value());
  EXPECT_TRUE(store.heartbeat("window", event_at(12, 0, 0, "shell"), 60).has_value());
  auto all = store.get_events("window", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(all.has_value());
  if (all) outcome.events = texts(*all);
  // A window that starts inside the editor event and ends inside the browser one: both come back
  // whole, over REST as from the file.
  auto window = store.get_events("window", *models::datetime_from_civil(2024, 5, 1, 10, 0, 30),
                                 *models::datetime_from_civil(2024, 5, 1, 11, 0, 20), std::nullopt);
  EXPECT_TRUE(window.has_value());
  if (window) outcome.window = texts(*window);
  if (all && !all->empty() && all->back().id) {
    EXPECT_TRUE(store.delete_events("window", {*all->back().id}).has_value());
  }
  outcome.count = store.get_event_count("window").value_or(-1);
  auto missing = store.get_bucket("no-such-bucket");
  EXPECT_FALSE(missing.has_value());
  if (!missing) outcome.missing_kind = missing.error().kind;
  return outcome;
}

TEST(SyncAccessParity, RestClientAndStoreFileAgree) {
  TempHome home;
  zv::platform::set_env("XDG_CACHE_HOME", home.cache().c_str());
  const uint16_t port = free_port();
  Process daemon(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(port)},
                 home.environment(), home.root());
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << daemon.err();
  auto client = client::ZvClient::create("127.0.0.1", port, "zv-sync", std::nullopt);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const Outcome over_rest = run_script(sync::ClientAccess(*client));

  datastore::Datastore file =
      datastore::new_datastore((home.root() / "staging.db").string(), false).value();
  const Outcome over_file = run_script(sync::DatastoreAccess(file));
  (void)file.close();

  EXPECT_EQ(over_rest.events.size(), 3u);
  EXPECT_EQ(over_rest.events, over_file.events);
  EXPECT_EQ(over_rest.window.size(), 2u);
  EXPECT_EQ(over_rest.window, over_file.window);
  EXPECT_EQ(over_rest.count, 2);
  EXPECT_EQ(over_rest.count, over_file.count);
  EXPECT_EQ(over_rest.missing_kind, DatastoreErrorKind::NoSuchBucket);
  EXPECT_EQ(over_file.missing_kind, DatastoreErrorKind::NoSuchBucket);
}

}  // namespace
}  // namespace zv::e2e
