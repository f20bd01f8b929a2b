/*
 * Tests the activity check first on single reply elements and then end to end against a fake HTTP
 * server. The end-to-end tests share one server and one process-wide client, which the first of
 * them installs, so they depend on running in the order written.
 */
#include "notify/activity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "client/testing/fake_server.h"
#include "notify/category_times.h"
#include "notify/service_globals.h"
#include "platform/env.h"
#include "testing/temp_dir.h"

namespace zv::notify {
namespace {

// Integers and fractions both count as numbers, and exactly 10 seconds stays below the bar. A
// missing key, a null reply and a number written as a string are undetermined, not inactive.
TEST(ActivityOfReply, ThresholdAndShapes) {
  using models::Json;
  EXPECT_EQ(activity_of_reply(models::parse_json(R"({"duration": 10.0})").value()), Activity::kNotActive);
  EXPECT_EQ(activity_of_reply(models::parse_json(R"({"duration": 10.1})").value()), Activity::kActive);
  EXPECT_EQ(activity_of_reply(models::parse_json(R"({"duration": 42})").value()), Activity::kActive);
  EXPECT_EQ(activity_of_reply(models::parse_json(R"({})").value()), Activity::kUndetermined);
  EXPECT_EQ(activity_of_reply(Json()), Activity::kUndetermined);
  EXPECT_EQ(activity_of_reply(models::parse_json(R"({"duration": "42"})").value()), Activity::kUndetermined);
}

// The whole check against a stand-in server, for the answers a real server never gives to this
// query. The shared client is set once for the process, after the first test.
class ActivityCheck : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The cache directory is redirected before any
  // client is created, so a lookup of XDG_CACHE_HOME from then on finds the temporary directory.
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<zv::testing::TempDir>("zv-notify-activity-");
    cache_ = tmp_->path();
    zv::platform::set_env("XDG_CACHE_HOME", cache_.c_str());
    server_ = new client::test_support::FakeServer;
  }
  // The shared client remains set after this and still holds the port of the deleted server, so a
  // test that needs a reply belongs inside this suite.
  static void TearDownTestSuite() {
    delete server_;
    tmp_.reset();
  }

  static inline std::unique_ptr<zv::testing::TempDir> tmp_;
  static inline std::filesystem::path cache_;
  static inline client::test_support::FakeServer* server_ = nullptr;
};

TEST_F(ActivityCheck, NeedsTheSharedClient) {
  // The error expectations below hold only while no client is set, so a client left by an earlier
  // test in the process stops this one here.
  ASSERT_EQ(zv_client(), nullptr);
  EXPECT_EQ(is_user_active("h").error(), "Client not initialized");
  EXPECT_EQ(category_times(std::nullopt, 0).error(), "Client not initialized");
  auto c = ZvClient::create(server_->port(), "zv-notify");
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(set_zv_client(std::move(*c)));
  // With a client in place category_times gets one step further and stops at the missing hostname.
  // is_user_active takes its host as an argument instead.
  EXPECT_EQ(category_times(std::nullopt, 0).error(), "Hostname not initialized");
}

TEST_F(ActivityCheck, AnswersOfTheServer) {
  ASSERT_NE(zv_client(), nullptr);
  // Every request gets the same answer: the settings reads too, which then carry nothing usable.
  server_->answer(200, R"([{"duration": 42}])");
  EXPECT_EQ(is_user_active("h"), Activity::kActive);
  // The search text contains the quotes, the comma and the closing bracket, so it proves that the
  // query travels as a JSON list of statements with the tail's two lines last.
  std::string body = server_->last_body();
  EXPECT_NE(
      body.find(R"("duration = sum_durations(events);","RETURN = {\"duration\": duration};"])"),
      std::string::npos)
      << body;
  // The host passed in ends the bucket name; the backslashes are there because the query is itself
  // a string inside JSON.
  EXPECT_NE(body.find(R"(find_bucket(\"zv-watcher-window_h\"))"), std::string::npos) << body;
  server_->answer(200, "[{}]");
  EXPECT_EQ(is_user_active("h"), Activity::kUndetermined);
  // The second element alone would count as active at 50 seconds, so this answer shows that only
  // the first one is judged.
  server_->answer(200, "[null, {\"duration\": 50}]");
  EXPECT_EQ(is_user_active("h"), Activity::kUndetermined);
  server_->answer(200, "[]");
  EXPECT_EQ(is_user_active("h").error(), "No query results");
  server_->answer(500, R"({"message": "boom"})");
  auto failed = is_user_active("h");
  ASSERT_FALSE(failed.has_value());
  // rfind from position 0 can match only at the start. The URL between prefix and ending contains
  // the server's port, which varies, so the message is checked from both ends.
  EXPECT_EQ(failed.error().text().rfind("error status 500 for url (", 0), 0u) << failed.error();
  EXPECT_TRUE(failed.error().text().ends_with("/api/0/query): boom")) << failed.error();
}

}  // namespace
}  // namespace zv::notify
