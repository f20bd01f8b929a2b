/*
 * Drives the settings routes over HTTP against a test server, and settings_key directly. The
 * fixture starts a server and a client for each test, and the tests reach around the routes into
 * the store where they need to see or plant a raw row. Between them they check the round trip of
 * values, the refusals, the effect of privacy filters on inserted events and the answer to a
 * damaged row.
 */
#include "server/endpoints/settings_routes.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;

constexpr const char* kJson = "application/json";

// GoogleTest builds a new fixture for each test, so settings stored by one test do not pass
// through these members to the next.
class SettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a null
    // client_.
    ASSERT_TRUE(server_.ok()) << server_.build_error();
    client_ = server_.client();
  }
  TestServer server_;
  // Declared after server_, so it is destroyed first and the client is gone before its server
  // shuts down.
  std::unique_ptr<testing::HttpClient> client_;
};

// Tests both sides of the limit: 127 bytes pass, 128 are refused.
TEST(SettingsKey, LengthLimit) {
  EXPECT_EQ(*settings_key("theme"), "settings.theme");
  EXPECT_TRUE(settings_key(std::string(127, 'k')).has_value());
  auto refused = settings_key(std::string(128, 'k'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().text(), "Too long key");
}

TEST_F(SettingsRoutes, SetGetListDelete) {
  EXPECT_EQ(client_->Get("/api/0/settings")->body, "{}");
  auto unknown = client_->Get("/api/0/settings/never");
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body, "null");

  struct Case {
    const char* name;
    const char* body;
    const char* stored;
  };
  // "obj" shows that keys are sorted, spaces dropped and 1.0 kept apart from the integer 2.
  // "settings.twice" carries the prefix in its own name, and "sp%20ace" must be decoded before it
  // becomes a key.
  const Case cases[] = {
      {"obj", R"({"b": 1, "a": [1.0, 2]})", R"({"a":[1.0,2],"b":1})"},
      {"nothing", "null", "null"},
      {"text", R"("dark")", R"("dark")"},
      {"settings.twice", "true", "true"},
      {"sp%20ace", "1", "1"},
  };
  for (const auto& c : cases) {
    auto r = client_->Post((std::string("/api/0/settings/") + c.name).c_str(), c.body, kJson);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << c.name;
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(client_->Get((std::string("/api/0/settings/") + c.name).c_str())->body, c.stored);
  }
  // Lists with a trailing slash, where the first request of this test had none; both forms must
  // reach the list route.
  auto all = models::parse_json(client_->Get("/api/0/settings/")->body);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(models::json_to_string((*all)["obj"]), R"({"a":[1.0,2],"b":1})");
  EXPECT_TRUE((*all)["nothing"].is_null());
  EXPECT_TRUE((*all).contains("settings.twice"));
  EXPECT_TRUE((*all).contains("sp ace"));
  // Read straight from the store to show that the prefix is added even to a name that already
  // starts with it.
  auto raw = server_.store().get_key_value("settings.settings.twice");
  EXPECT_TRUE(raw.has_value());

  auto deleted = client_->Delete("/api/0/settings/obj");
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(deleted->body, "");
  EXPECT_EQ(client_->Get("/api/0/settings/obj")->body, "null");
  // Deleting a key that was never stored succeeds as well.
  EXPECT_EQ(client_->Delete("/api/0/settings/never")->status, 200);
}

TEST_F(SettingsRoutes, Refusals) {
  std::string long_key = "/api/0/settings/" + std::string(128, 'k');
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    const char* content_type;
    int status;
  };
  // The last entry is the counterpart to the refusals: a key of exactly 127 bytes is still
  // accepted.
  const Case cases[] = {
      {"POST", long_key, "1", kJson, 400},
      {"GET", long_key, nullptr, nullptr, 400},
      {"DELETE", long_key, nullptr, nullptr, 400},
      {"POST", "/api/0/settings/x", "{not json", kJson, 400},
      {"POST", "/api/0/settings/x", "1", "text/plain", 404},
      {"POST", "/api/0/settings/" + std::string(127, 'k'), "1", kJson, 201},
  };
  for (const auto& c : cases) {
    std::string m = c.method;
    auto r = m == "POST"  ? client_->Post(c.path.c_str(), c.body, c.content_type)
             : m == "GET" ? client_->Get(c.path.c_str())
                          : client_->Delete(c.path.c_str());
    ASSERT_TRUE(r);
    // Prints the length of the path, which tells the 127 and 128 byte keys apart better than a
    // long run of the same letter.
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path.size() << " " << r->body;
    if (c.status == 400 && c.path == long_key) {
      EXPECT_EQ(r->body, R"({"message":"Too long key"})");
    }
  }
  // Only the accepted 127 byte key may be in the list; a second entry would mean that a refused
  // request had still written its row.
  auto all = models::parse_json(client_->Get("/api/0/settings")->body);
  EXPECT_EQ(all->size(), 1u);
}

TEST_F(SettingsRoutes, PrivacyFiltersAreCheckedAndReachTheStore) {
  ASSERT_EQ(client_->Post("/api/0/buckets/b", R"({"type":"t","client":"c","hostname":"h"})", kJson)
                ->status,
            200);
  auto bad = client_->Post("/api/0/settings/privacy_filters", R"({"not":"a list"})", kJson);
  EXPECT_EQ(bad->status, 400);
  auto message = models::parse_json(bad->body);
  ASSERT_TRUE(message.has_value());
  // rfind with position 0 can match only at the start, so this tests for the prefix and leaves the
  // parser's own reason open.
  EXPECT_EQ((*message)["message"].get<std::string>().rfind("Invalid privacy filters: ", 0), 0u);
  // The refused value must not have been stored, so the setting still reads as unset.
  EXPECT_EQ(client_->Get("/api/0/settings/privacy_filters")->body, "null");

  const char* rules =
      R"([{"enabled":true,"bucket_prefix":"b","field":"title","pattern":"secret","action":"drop","replacement":null}])";
  auto set = client_->Post("/api/0/settings/privacy_filters", rules, kJson);
  ASSERT_EQ(set->status, 201) << set->body;
  const char* events =
      R"([{"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"title":"my secret"}},
          {"timestamp":"2024-01-01T00:01:00Z","duration":1,"data":{"title":"open"}}])";
  ASSERT_EQ(client_->Post("/api/0/buckets/b/events", events, kJson)->status, 200);
  // Of the two events, "my secret" matches the drop rule and "open" does not, so one is kept.
  EXPECT_EQ(client_->Get("/api/0/buckets/b/events/count")->body, "1");

  EXPECT_EQ(client_->Delete("/api/0/settings/privacy_filters")->status, 200);
  ASSERT_EQ(client_->Post("/api/0/buckets/b/events", events, kJson)->status, 200);
  // With the rules gone, the same two events are both kept: 1 + 2 = 3. A datastore still using the
  // old rules would give 2.
  EXPECT_EQ(client_->Get("/api/0/buckets/b/events/count")->body, "3");
}

TEST_F(SettingsRoutes, StoredTextThatIsNoJsonAnswers500) {
  // Written directly to the store, since the POST route accepts only valid JSON and could not
  // produce such a row.
  ASSERT_TRUE(server_.store().set_key_value("settings.broken", "{oops").has_value());
  EXPECT_EQ(client_->Get("/api/0/settings/broken")->status, 500);
  EXPECT_EQ(client_->Get("/api/0/settings")->status, 500);
  // The damage stays with the settings routes; another endpoint of the same server still answers.
  EXPECT_EQ(client_->Get("/api/0/info")->status, 200);
}

}  // namespace
}  // namespace zv::server::endpoints
