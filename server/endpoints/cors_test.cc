/*
 * Checks the CORS policy at three depths: the parsing of a single origin, the settings built from
 * a configuration, and the answers a server gives to whole requests. The first two call
 * parse_origin and cors_options directly, so a failure there points at the policy and not at the
 * hook. The later tests build a TestServer, which shows that bad settings stop the build and that
 * admitted and refused requests carry the right status and headers. Tables of cases drive the
 * tests, and failed checks in the loops mostly print the case's origin or method.
 */
#include "server/endpoints/cors.h"

#include <gtest/gtest.h>

#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;
using testing::TestServerOptions;

TEST(Cors, OriginForms) {
  struct Case {
    const char* origin;
    bool valid;
    bool tuple;
    const char* text;
  };
  const Case cases[] = {
      {"http://localhost:5600", true, true, "http://localhost:5600"},
      {"HTTP://LocalHost:80", true, true, "http://localhost"},
      {"https://a.test:443/path", true, true, "https://a.test"},
      {"http://[::1]:5600", true, true, "http://[::1]:5600"},
      {"moz-extension://abc", true, false, "moz-extension://abc"},
      {"null", true, false, "null"},
      {"localhost", false, false, ""},
      {"http://", false, false, ""},
      {"http://a:99999", false, false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_origin(c.origin);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.origin;
    // A malformed origin leaves no value to compare, so its `tuple` and `text` columns are
    // placeholders.
    if (!parsed) continue;
    EXPECT_EQ(parsed->tuple, c.tuple) << c.origin;
    EXPECT_EQ(parsed->text, c.text) << c.origin;
  }
}

TEST(Cors, SettingsFollowTheConfiguration) {
  struct Case {
    bool testing;
    const char* origin;
    bool admitted;
  };
  const Case cases[] = {
      {false, "http://localhost:5600", true},
      {false, "http://127.0.0.1:5600", true},
      {false, "http://localhost:5601", false},
      {false, "http://extra.test", true},
      {false, "http://127.0.0.1:27180", false},
      {true, "http://127.0.0.1:27180", true},
      {false, "chrome-extension://someotherextensionidaaaaaaaaaaaa", false},
      {true, "chrome-extension://someotherextensionidaaaaaaaaaaaa", true},
      {false, kExtensionOrigin.data(), true},
      {false, "moz-extension://1234", true},
      {false, "x-moz-extension://1234", false},
      {false, "https://user.example", true},
  };
  for (const auto& c : cases) {
    ZVConfig config = ZVConfig::defaults_for(c.testing ? "testing" : "default");
    config.port = 5600;
    config.cors = {"http://extra.test"};
    config.cors_regex = {"user\\.example$"};
    auto settings = cors_options(config);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    auto admitted = settings->admits(c.origin);
    // The outer optional says whether the origin could be parsed and the inner bool whether it is
    // admitted, so the first must be checked before the second is read.
    ASSERT_TRUE(admitted.has_value()) << c.origin;
    EXPECT_EQ(*admitted, c.admitted) << c.origin << " testing=" << c.testing;
  }
}

TEST(Cors, InvalidSettingsStopTheBuild) {
  struct Case {
    std::vector<std::string> cors;
    std::vector<std::string> cors_regex;
  };
  // Each row breaks one setting: an exact entry without a scheme, an exact entry that is an opaque
  // origin, and a pattern with an unclosed parenthesis.
  const Case cases[] = {{{"localhost"}, {}}, {{"chrome-extension://x"}, {}}, {{}, {"moz-(ext"}}};
  for (const auto& c : cases) {
    ZVConfig config = ZVConfig::defaults_for("default");
    config.cors = c.cors;
    config.cors_regex = c.cors_regex;
    auto settings = cors_options(config);
    ASSERT_FALSE(settings.has_value());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // text begins with this prefix.
    EXPECT_EQ(settings.error().text().rfind("Failed to set up CORS", 0), 0u) << settings.error();
    // The same entries go through a full server build, which must fail too and not merely drop the
    // bad entry.
    TestServerOptions options{[&](ZVConfig& k) {
      k.cors = c.cors;
      k.cors_regex = c.cors_regex;
    }};
    TestServer server{options};
    EXPECT_FALSE(server.ok());
  }
}

TEST(Cors, AnswersOverHttp) {
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.build_error();
  // The admitted origins contain the server's port, so it has to be read from the running server.
  // One port higher gives a well-formed origin that is not admitted.
  std::string own = "http://localhost:" + std::to_string(server.port());
  std::string other = "http://localhost:" + std::to_string(server.port() + 1);
  struct Case {
    const char* method;
    std::string origin;          // "" : none
    const char* request_method;  // preflight only
    int status;
    bool allow_origin;
  };
  // "null" parses as an opaque origin and so gets 403, while "not an origin" cannot be parsed and
  // gets 400. PUT is refused both as a request and as the method a preflight asks for; a preflight
  // that names no method is malformed, hence 400.
  const Case cases[] = {
      {"GET", "", nullptr, 200, false},      {"GET", own, nullptr, 200, true},
      {"POST", own, nullptr, 200, true},     {"GET", other, nullptr, 403, false},
      {"PUT", own, nullptr, 403, false},     {"GET", "not an origin", nullptr, 400, false},
      {"OPTIONS", own, "POST", 200, true},   {"OPTIONS", own, "PUT", 403, false},
      {"OPTIONS", own, nullptr, 400, false}, {"OPTIONS", other, "GET", 403, false},
      {"GET", "null", nullptr, 403, false},  {"OPTIONS", "null", "GET", 403, false},
  };
  for (const auto& c : cases) {
    http::Headers headers{{"Host", "127.0.0.1"}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    if (c.request_method) headers.emplace("Access-Control-Request-Method", c.request_method);
    headers.emplace("Access-Control-Request-Headers", "content-type");
    std::string method = c.method;
    // The query route needs a JSON body of the right shape; empty lists are enough for a 200, so
    // the case tests CORS and not the query.
    std::string body = method == "POST" ? "{\"timeperiods\":[],\"query\":[]}" : "";
    if (method == "POST") headers.emplace("Content-Type", "application/json");
    auto r =
        server.handle(c.method, method == "POST" ? "/api/0/query/" : "/api/0/info", headers, body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.origin;
    EXPECT_EQ(r.has_header("Access-Control-Allow-Origin"), c.allow_origin)
        << c.method << " " << c.origin;
    if (c.allow_origin) {
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.origin);
      EXPECT_EQ(r.header("Vary"), "Origin");
      EXPECT_FALSE(r.has_header("Access-Control-Max-Age"));
      EXPECT_FALSE(r.has_header("Access-Control-Allow-Credentials"));
    }
    if (c.allow_origin && method == "OPTIONS") {
      // The list is compared as one string, so its order matters as well as its members.
      EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "DELETE, GET, POST");
      EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "content-type");
    }
  }
  // The same through a real connection.
  auto client = server.client();
  auto r = client->Get("/api/0/info", {{"Origin", own}});
  // The result is empty when the connection fails, so this must stop the test before the headers
  // are read.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), own);
  auto refused = client->Get("/api/0/info", {{"Origin", other}});
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "");
}

}  // namespace
}  // namespace zv::server::endpoints
