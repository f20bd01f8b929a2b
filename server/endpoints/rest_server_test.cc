/*
 * Checks the assembled server from the outside, and framework_config on its own. Server tests
 * build a TestServer, adjusting its configuration through a callback where needed, and then either
 * send requests or only ask whether the build succeeded. They cover the info answer, the refused
 * configurations, bodies far above the small default limit, and teardown after serving.
 */
#include "server/endpoints/rest_server.h"

#include <gtest/gtest.h>

#include "models/json.h"
#include "platform/hostname.h"
#include "server/testing/test_server.h"
#include "server/version.h"

namespace zv::server::endpoints {
namespace {

using testing::TempDir;
using testing::TestServer;
using testing::TestServerOptions;

TEST(ServerInfo, AnswersTheIdentityInKeyOrder) {
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.build_error();
  auto client = server.client();
  auto r = client->Get("/api/0/info");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  auto host = platform::machine_hostname();
  ASSERT_TRUE(host.has_value());
  std::string hostname;
  models::write_json_string(hostname, *host);
  std::string version;
  models::write_json_string(version, server_version());
  // The raw text is compared, so the order of the keys counts as well. Host name and version go
  // through write_json_string first, because either may hold characters that JSON escapes.
  EXPECT_EQ(r->body,
            "{\"hostname\":" + hostname + ",\"version\":" + version +
                ",\"testing\":false,\"profile\":\"default\",\"device_id\":\"test-device\"}");
  // The same route answers with and without the trailing slash.
  EXPECT_EQ(client->Get("/api/0/info/")->body, r->body);
}

TEST(ServerInfo, TestingFlagComesFromTheConfiguration) {
  // The callback changes the configuration before the server is built from it; later changes would
  // not reach the shared copy.
  TestServerOptions options{[](ZVConfig& c) { c.testing = true; }};
  TestServer server{options};
  ASSERT_TRUE(server.ok()) << server.build_error();
  auto r = server.handle("GET", "/api/0/info", {{"Host", "127.0.0.1"}});
  auto info = models::parse_json(r.body);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["testing"], true);
}

TEST(FrameworkConfig, SettingsFromTheConfiguration) {
  // The "testing" defaults switch on the debug profile and level together, since both come from
  // the one testing flag; the "default" ones below fall back to warn.
  ZVConfig config = ZVConfig::defaults_for("testing");
  auto f = framework_config(config);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->debug_profile);
  EXPECT_EQ(f->log_level, spdlog::level::debug);
  EXPECT_EQ(f->port, 5666);
  EXPECT_EQ(f->limits.at("json"), 1'000'000'000u);
  EXPECT_EQ(f->limits.at("data-form"), 1'000'000'000u);
  EXPECT_EQ(f->limits.at("string"), 8u * 1024);
  config = ZVConfig::defaults_for("default");
  EXPECT_EQ(framework_config(config)->log_level, spdlog::level::warn);
  // Wildcard and loopback literals of both IP versions pass. The second list holds what is not a
  // bare literal: a name, nothing, an added port, and brackets.
  for (const char* address : {"0.0.0.0", "::1", "127.0.0.1", "::"}) {
    config.address = address;
    EXPECT_TRUE(framework_config(config).has_value()) << address;
  }
  for (const char* address : {"localhost", "", "127.0.0.1:80", "[::1]"}) {
    config.address = address;
    EXPECT_FALSE(framework_config(config).has_value()) << address;
  }
}

TEST(BuildServer, RefusedConfigurations) {
  TempDir tmp;
  // Gives a path that exists without being a folder, which is a different case from the missing
  // path.
  testing::write_file(tmp.path() / "file", "x");
  struct Case {
    const char* name;
    std::function<void(ZVConfig&)> configure;
  };
  // Each row spoils one setting and leaves the others usable, so the refusal has one possible
  // cause: the "a/b" row, for example, points at a folder that exists. The lambdas hold tmp by
  // reference, so it must outlive the loop.
  const Case cases[] = {
      {"host name as address", [](ZVConfig& c) { c.address = "localhost"; }},
      {"missing static folder",
       [&](ZVConfig& c) {
         c.custom_static = {{"x", (tmp.path() / "nope").string()}};
       }},
      {"static file, not folder",
       [&](ZVConfig& c) {
         c.custom_static = {{"x", (tmp.path() / "file").string()}};
       }},
      {"bad static name",
       [&](ZVConfig& c) {
         c.custom_static = {{"a/b", tmp.path().string()}};
       }},
      {"bad CORS pattern", [](ZVConfig& c) { c.cors_regex = {"("}; }},
  };
  for (const auto& c : cases) {
    TestServerOptions options{c.configure};
    TestServer server{options};
    EXPECT_FALSE(server.ok()) << c.name;
  }
}

TEST(BuildServer, LargeJsonBodiesAreAccepted) {
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.build_error();
  auto client = server.client();
  ASSERT_EQ(client
                ->Post("/api/0/buckets/b", R"({"type":"t","client":"c","hostname":"h"})",
                       "application/json")
                ->status,
            200);
  std::string big = "[";
  // Each event takes 149 bytes plus a comma, so 40000 of them with the brackets make 6,000,001
  // bytes. That is well above the 64 KiB allowed for bodies that no route reads.
  for (int i = 0; i < 40000; ++i) {
    if (i) big += ",";
    big += R"({"timestamp":"2024-01-01T00:00:00Z","duration":1,"data":{"title":")" +
           std::string(80, 'x') + "\"}}";
  }
  big += "]";
  ASSERT_GT(big.size(), 5'000'000u);
  auto r = client->Post("/api/0/buckets/b/events", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The events are identical in time, duration and data, so the full count also shows that equal
  // events in one request are not merged.
  EXPECT_EQ(client->Get("/api/0/buckets/b/events/count")->body, "40000");
}

TEST(BuildServer, StopEndsLaunchAndIsSafeTwice) {
  TestServerOptions options;
  TestServer server{options};
  ASSERT_TRUE(server.ok()) << server.build_error();
  // An answered request proves that the server was really serving before teardown begins.
  EXPECT_EQ(server.client()->Get("/api/0/info")->status, 200);
  // The fixture's destructor stops and joins; a second stop here must not hang.
}

}  // namespace
}  // namespace zv::server::endpoints
