/*
 * These tests pin the Host check at two levels. The first two build a HostCheck directly and ask
 * it which addresses turn it on and which header values pass. The others send requests through a
 * running test server, to show that a refusal reaches the client as a 400 ahead of the normal
 * route, that an absolute request target is judged by its own host, and that a non-loopback
 * address leaves requests alone.
 */
#include "server/endpoints/hostcheck.h"

#include <gtest/gtest.h>

#include "http/testing/raw_connection.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TestServer;
using testing::TestServerOptions;

TEST(HostCheck, LoopbackAddressesTurnItOn) {
  struct Case {
    const char* address;
    bool on;
  };
  const Case cases[] = {{"127.0.0.1", true},
                        {"127.1.2.3", true},
                        {"::1", true},
                        {"0.0.0.0", false},
                        {"::", false},
                        {"192.168.1.4", false},
                        {"localhost", false},
                        // The IPv4-mapped form is not a loopback address (platform/loopback.h).
                        {"::ffff:127.0.0.1", false},
                        {"::ffff:10.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(HostCheck(c.address).enabled(), c.on) << c.address;
}

TEST(HostCheck, HostValues) {
  struct Case {
    const char* address;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost:5600", true},
      {"127.0.0.1", "127.0.0.1:5600", true},
      {"127.0.0.1", "LOCALHOST", false},
      {"127.0.0.1", "[::1]:5600", false},
      {"127.0.0.1", "evil.test", false},
      {"127.0.0.1", "localhost.evil.test", false},
      {"127.0.0.1", "", false},
      {"::1", "[::1]:5600", true},
      {"::1", "[::1]", true},
      {"::1", "[::1]x", false},
      {"127.0.0.2", "127.0.0.2:80", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostCheck(c.address).allows(c.host), c.allowed) << c.address << " " << c.host;
  }
}

TEST(HostCheck, RefusedRequestsAnswer400) {
  TestServer server{TestServerOptions{[](ZVConfig& c) { c.auth.api_key = "k"; }}};
  ASSERT_TRUE(server.ok()) << server.build_error();
  // No Host is given here, so this takes the branch for a missing header, which must answer like a
  // wrong one.
  auto missing = server.handle("GET", "/api/0/info");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"message":"Host header is invalid"})");
  // A bad Host wins over the key check.
  auto bad = server.handle("GET", "/api/0/buckets/", {{"Host", "evil.test"}});
  EXPECT_EQ(bad.status, 400);
  // OPTIONS is held to the same rule, so a preflight request with a foreign Host gets no normal
  // answer.
  auto options = server.handle("OPTIONS", "/api/0/buckets/", {{"Host", "evil.test"}});
  EXPECT_EQ(options.status, 400);
  EXPECT_EQ(server.handle("GET", "/api/0/info", {{"Host", "localhost:1"}}).status, 200);
}

// A target in absolute form that names this server brings its own host: the check judges that
// one, not the Host field, as it judges a Host field. Another host's target reaches no route.
TEST(HostCheck, AnAbsoluteTargetIsJudgedByItsHost) {
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.build_error();
  // The target must carry the server's real port to name this server, and the port is known once
  // the server is up.
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string target, host;
    int status;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/api/0/info", "evil.test", 200},
      {"http://localhost:" + port + "/api/0/info", "", 200},
      {"http://LOCALHOST:" + port + "/api/0/info", "127.0.0.1", 400},
      {"http://[::1]:" + port + "/api/0/info", "127.0.0.1", 400},
      {"http://evil.test:" + port + "/api/0/info", "127.0.0.1", 404},
  };
  for (const Case& c : cases) {
    http::testing::RawConnection conn(server.port());
    // An empty host leaves the header line out altogether, so the second case shows that the
    // target's host alone is enough to pass.
    std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    ASSERT_TRUE(conn.send("GET " + c.target + " HTTP/1.1\r\n" + host + "\r\n"));
    auto answer = conn.read_answer(std::chrono::seconds(5));
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target << " " << answer->body;
  }
}

// With the check off, a foreign Host and a missing one both reach the route.
TEST(HostCheck, OffForOtherAddresses) {
  TestServerOptions options{[](ZVConfig& c) { c.address = "0.0.0.0"; }};
  TestServer server{options};
  ASSERT_TRUE(server.ok()) << server.build_error();
  EXPECT_EQ(server.handle("GET", "/api/0/info", {{"Host", "anything.test"}}).status, 200);
  EXPECT_EQ(server.handle("GET", "/api/0/info").status, 200);
}

}  // namespace
}  // namespace zv::server::endpoints

namespace zv::server::endpoints {
namespace {

TEST(HostCheck, Ipv6LoopbackServesItsOwnName) {
  TestServer server{TestServerOptions{[](ZVConfig& c) { c.address = "::1"; }}};
  // A machine without IPv6 cannot bind "::1", which says nothing about the check, so the test is
  // skipped and not failed.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << server.build_error();
  auto client = server.client();
  // The listen address "::1" has no brackets, but a Host header needs them before a port. This
  // passes if the constructor added the brackets to its stored form.
  std::string own = "[::1]:" + std::to_string(server.port());
  auto r = client->Get("/api/0/info", {{"Host", own}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto refused = client->Get("/api/0/info", {{"Host", "evil.test"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

}  // namespace
}  // namespace zv::server::endpoints
