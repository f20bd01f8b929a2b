// Slow answers must not hold up anyone else: while an export of a large store sits stalled on a
// connection, other requests, those that use the store included, are answered; while a long query
// runs, requests that do not need the store are answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/files.h"
#include "platform/port.h"
#include "platform/socket_options.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ServerResponsiveness, SlowAnswersHoldUpNoOtherRequest) {
  TempHome home;
  uint16_t port = free_port();
  Process desktop(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(port)},
                  home.environment(), home.root());
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << desktop.err();
  // 200,000 events: an export document far larger than the socket buffers.
  ASSERT_TRUE(fill_bucket(port, "big", 200'000));

  // Ask for the export and never read the answer.
  auto stalled = platform::connect_to_loopback(port);
  ASSERT_TRUE(stalled.has_value()) << stalled.error().message();
  const int fd = *stalled;
  ASSERT_TRUE(platform::set_socket_option(fd, platform::SocketOption::kReceiveBuffer, 4096));
  const std::string request =
      "GET /api/0/export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_TRUE(platform::write_all(fd, request));
  // Give the server time to write the document and fill the stalled connection.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(http_request(port, "GET", "/api/0/info").status, 200);
    std::this_thread::sleep_for(20ms);
  }
  auto buckets = http_request(port, "GET", "/api/0/buckets/");
  EXPECT_EQ(buckets.status, 200);
  auto count = http_request(port, "GET", "/api/0/buckets/big/events/count");
  EXPECT_EQ(count.status, 200);
  EXPECT_EQ(count.body, "200000");
  auto heartbeat = http_request(port, "POST", "/api/0/buckets/big/heartbeat?pulsetime=5",
                                R"({"timestamp":"2030-01-01T00:00:00Z","duration":0,"data":{}})");
  EXPECT_EQ(heartbeat.status, 200) << heartbeat.body;
  platform::close_file(fd);

  // A query that reads the whole bucket several times: requests that do not need the store are
  // answered while it runs.
  std::atomic<bool> query_done{false};
  HttpResult answer;
  std::thread query([&] {
    std::string lines;
    for (int i = 0; i < 6; ++i) {
      lines += R"("e = flood(query_bucket(\"big\"));",)";
    }
    answer = http_request(
        port, "POST", "/api/0/query/",
        R"({"timeperiods":["2000-01-01T00:00:00+00:00/2001-01-01T00:00:00+00:00"],"query":[)" +
            lines + R"("RETURN = sum_durations(merge_events_by_keys(e, [\"app\"]));"]})");
    query_done = true;
  });
  int answered_meanwhile = 0;
  while (!query_done) {
    if (http_request(port, "GET", "/api/0/info").status == 200 && !query_done) ++answered_meanwhile;
  }
  query.join();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_GT(answered_meanwhile, 0);
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait(30s), 0);
}

}  // namespace
}  // namespace zv::e2e
