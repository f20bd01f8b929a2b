/*
 * Tests the API key check at three levels: the comparison and the header rule called directly,
 * requests handed to the server in process, and requests sent through a client. The route tests
 * share a fixture whose server has the key "k3y", so the status of each answer shows whether the
 * check covered that path. The last test sets an empty key instead.
 */
#include "server/endpoints/apikey.h"

#include <gtest/gtest.h>

#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;
using testing::TestServerOptions;

TEST(ApiKey, ConstantTimeComparison) {
  EXPECT_TRUE(constant_time_equals("secret", "secret"));
  EXPECT_FALSE(constant_time_equals("secret", "secreT"));
  EXPECT_FALSE(constant_time_equals("secret", "secret1"));
  EXPECT_TRUE(constant_time_equals("", ""));
}

// The scheme must match in case and be followed by exactly one space, so "bearer k3y" and "Bearer
// k3y" fail although the key is right. "Bearer k3" and "Bearer k3yy" are one byte short and one
// byte long.
TEST(ApiKey, AuthorizationForms) {
  ApiKeyCheck check(std::string("k3y"));
  struct Case {
    const char* header;
    bool valid;
  };
  const Case cases[] = {
      {"Bearer k3y", true}, {"bearer k3y", false}, {"Bearer  k3y", false}, {"Bearer k3yy", false},
      {"Bearer k3", false}, {"Bearer ", false},    {"Basic k3y", false},   {"k3y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check.valid(c.header), c.valid) << c.header;
}

// GoogleTest constructs the fixture anew for each test, so no server is shared between them. A
// failed build shows through ok(), which is why the tests assert it before sending anything.
class ApiKeyRoutes : public ::testing::Test {
 protected:
  TestServer server_{TestServerOptions{[](ZVConfig& c) { c.auth.api_key = "k3y"; }}};
};

TEST_F(ApiKeyRoutes, OnlyTheApiNeedsTheKey) {
  ASSERT_TRUE(server_.ok()) << server_.build_error();
  const std::string host = "127.0.0.1";
  struct Case {
    const char* method;
    const char* uri;
    const char* authorization;  // nullptr: none
    int status;
  };
  // "%61" decodes to "a", and doubled slashes only add empty segments, so those three spellings
  // name an API route and must get 401 like the plain one.
  const Case cases[] = {
      {"GET", "/api/0/buckets/", nullptr, 401},
      {"GET", "/api/0/buckets/", "Bearer k3y", 200},
      {"GET", "/api/0/buckets/", "bearer k3y", 401},
      {"GET", "/api/0/buckets/", "Bearer  k3y", 401},
      {"GET", "/api/0/buckets/", "Bearer k3yx", 401},
      {"GET", "/%61pi/0/buckets/", nullptr, 401},
      {"GET", "//api/0/buckets/", nullptr, 401},
      {"GET", "/api//0/buckets", nullptr, 401},
      {"POST", "/api/0/query/", nullptr, 401},
      {"GET", "/api/0/info", nullptr, 200},
      {"GET", "/api/0/info/", nullptr, 200},
      {"GET", "/", nullptr, 200},
      {"GET", "/dark.css", nullptr, 200},
      {"OPTIONS", "/api/0/buckets/", nullptr, 200},
  };
  for (const auto& c : cases) {
    http::Headers headers{{"Host", host}};
    if (c.authorization) headers.emplace("Authorization", c.authorization);
    http::Response r = server_.handle(c.method, c.uri, headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri << " "
                                  << (c.authorization ? c.authorization : "(none)");
    // A missing header and a wrong one get the same body.
    if (c.status == 401) {
      EXPECT_EQ(
          r.body,
          R"({"message":"Missing or invalid API key. Set 'Authorization: Bearer <key>' header."})");
    }
  }
}

TEST_F(ApiKeyRoutes, OverHttpTheKeyIsChecked) {
  ASSERT_TRUE(server_.ok()) << server_.build_error();
  auto client = server_.client();
  EXPECT_EQ(client->Get("/api/0/buckets/")->status, 401);
  client->set_bearer_token_auth("k3y");
  EXPECT_EQ(client->Get("/api/0/buckets/")->status, 200);
}

// An empty key counts as no key: the request carries no Authorization header and still gets 200.
TEST(ApiKeyEmpty, AnEmptyKeyTurnsTheCheckOff) {
  TestServer server{TestServerOptions{[](ZVConfig& c) { c.auth.api_key = ""; }}};
  ASSERT_TRUE(server.ok()) << server.build_error();
  EXPECT_EQ(server.handle("GET", "/api/0/buckets/", {{"Host", "localhost"}}).status, 200);
}

}  // namespace
}  // namespace zv::server::endpoints
