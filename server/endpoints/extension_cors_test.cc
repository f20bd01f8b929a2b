/*
 * Sends requests with extension origins through a whole test server, so the CORS layer and
 * ExtensionCorsScope are tested together and in their real order. The tests cover direct calls,
 * preflights and the exemption through a user pattern. A refusal is recognised by its exact JSON
 * message, which tells it apart from a 403 of the CORS layer.
 */
#include "server/endpoints/extension_cors.h"

#include <gtest/gtest.h>

#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;
using testing::TestServerOptions;

constexpr const char* kMoz = "moz-extension://5f2e0c1e-aaaa-bbbb-cccc-0123456789ab";
constexpr const char* kDenial =
    R"({"message":"This endpoint is not available to browser extension origins. Add the origin to 'cors_regex' in config.toml to allow it."})";

TestServerOptions with_cors_regex(std::vector<std::string> cors_regex = {}) {
  // The list is captured by copy because the options outlive this function's parameter.
  return TestServerOptions{[cors_regex](ZVConfig& c) { c.cors_regex = cors_regex; }};
}

TEST(ExtensionCors, WhatExtensionPagesMayCall) {
  TestServer server{with_cors_regex()};
  ASSERT_TRUE(server.ok()) << server.build_error();
  const char* bucket = R"({"type":"web","client":"w","hostname":"h"})";
  const char* beat = R"({"timestamp":"2024-01-01T00:00:00Z","duration":0,"data":{}})";
  struct Case {
    const char* method;
    const char* uri;
    const char* body;
    const char* origin;
    int status;
  };
  // The rows share one server and run in order, so the heartbeat relies on the bucket the first
  // row creates. The bare prefix "zv-watcher-web-" is accepted, but without its last hyphen it is
  // not. Even on a watcher's own bucket, sending events and deleting are refused. The scheme
  // matches in any case, and the chrome extension origin is not limited at all.
  const Case cases[] = {
      {"POST", "/api/0/buckets/zv-watcher-web-firefox", bucket, kMoz, 200},
      {"POST", "/api/0/buckets/zv-watcher-web-", bucket, kMoz, 200},
      {"POST", "/api/0/buckets/zv-watcher-web", bucket, kMoz, 403},
      {"POST", "/api/0/buckets/zv-watcher-web-firefox/heartbeat?pulsetime=1", beat, kMoz, 200},
      {"POST", "/api/0/buckets/zv-watcher-web-firefox/events", "[]", kMoz, 403},
      {"POST", "/api/0/buckets/other", bucket, kMoz, 403},
      {"GET", "/api/0/buckets/", nullptr, kMoz, 403},
      {"GET", "/api/0/info", nullptr, kMoz, 200},
      {"DELETE", "/api/0/buckets/zv-watcher-web-firefox", nullptr, kMoz, 403},
      {"GET", "/api/0/buckets/", nullptr, "MOZ-EXTENSION://abc", 403},
      {"GET", "/api/0/buckets/", nullptr, kExtensionOrigin.data(), 200},
  };
  for (const auto& c : cases) {
    http::Headers headers{{"Host", "127.0.0.1"}, {"Origin", c.origin}};
    if (c.body) headers.emplace("Content-Type", "application/json");
    auto r = server.handle(c.method, c.uri, headers, c.body ? c.body : "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri << " " << c.origin;
    if (c.status == 403) {
      EXPECT_EQ(r.body, kDenial) << c.uri;
      // The origin is one the CORS layer admits, so the missing header shows that
      // ExtensionCorsScope removed it.
      EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin")) << c.uri;
    }
  }
}

TEST(ExtensionCors, Preflights) {
  TestServer server{with_cors_regex()};
  ASSERT_TRUE(server.ok()) << server.build_error();
  struct Case {
    const char* uri;
    const char* request_method;  // nullptr: none
    int status;
    bool permission_headers;
    bool extension_message;
  };
  // A preflight for the bucket list still answers 200 but without permission headers. The last row
  // names no method, so the CORS layer reroutes it first; ExtensionCorsScope then no longer sees
  // an OPTIONS request and reroutes it again, which is why the answer is 403 with the extension
  // message and not 400.
  const Case cases[] = {
      {"/api/0/info", "GET", 200, true, false},
      {"/api/0/buckets/", "GET", 200, false, false},
      {"/api/0/buckets/zv-watcher-web-x/heartbeat", "POST", 200, true, false},
      {"/api/0/info", nullptr, 403, false, true},
  };
  for (const auto& c : cases) {
    http::Headers headers{{"Host", "127.0.0.1"}, {"Origin", kMoz}};
    if (c.request_method) headers.emplace("Access-Control-Request-Method", c.request_method);
    auto r = server.handle("OPTIONS", c.uri, headers);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.has_header("Access-Control-Allow-Origin"), c.permission_headers) << c.uri;
    EXPECT_EQ(r.has_header("Access-Control-Allow-Methods"), c.permission_headers) << c.uri;
    if (c.extension_message) {
      EXPECT_EQ(r.body, kDenial);
    }
    if (!c.permission_headers) {
      // "Vary" is not among the headers that are stripped, so an admitted preflight keeps it even
      // when its permissions are gone. The request the CORS layer refused never received it.
      EXPECT_EQ(r.header("Vary"), c.status == 200 ? "Origin" : "");
    }
  }
}

TEST(ExtensionCors, UserPatternsAdmitExtensionOrigins) {
  TestServer server{with_cors_regex({"moz-extension://.*"})};
  ASSERT_TRUE(server.ok()) << server.build_error();
  // The same call is refused with 403 when no pattern is configured, so the 200 here comes from
  // the pattern alone.
  auto r = server.handle("GET", "/api/0/buckets/", {{"Host", "127.0.0.1"}, {"Origin", kMoz}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kMoz);
}

}  // namespace
}  // namespace zv::server::endpoints
