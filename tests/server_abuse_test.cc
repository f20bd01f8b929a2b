// The REST server under clients that misbehave: slow or oversized request heads, bodies past
// their limit, thousands of idle connections, pipelined requests, half-closed connections and
// downloads abandoned at once. Ordinary clients go on being answered throughout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "http/testing/faulty_framing.h"
#include "http/testing/raw_connection.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::RawConnection;
using http::testing::request_head;
using Clock = std::chrono::steady_clock;

// Enough descriptors for a few thousand connections, in this process and the server it starts.
void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class ServerAbuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { raise_descriptor_limit(8192); }

  void SetUp() override {
    port_ = free_port();
    desktop_ = std::make_unique<Process>(
        program_path("zv-desktop"),
        std::vector<std::string>{"--daemon", "--port", std::to_string(port_)}, home_.environment(),
        home_.root());
    ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << desktop_->err();
  }

  void TearDown() override {
    desktop_->signal(SIGTERM);
    EXPECT_EQ(desktop_->wait(30s), 0);
  }

  // The longest time an ordinary GET /api/0/info took while `during` ran on another thread;
  // counts every answer that was not 200 in `failures`.
  Clock::duration longest_info_while(const std::function<void()>& during, int& failures) {
    std::atomic<bool> done{false};
    std::thread other([&] {
      during();
      done = true;
    });
    Clock::duration longest{};
    failures = 0;
    while (!done) {
      auto started = Clock::now();
      if (http_request(port_, "GET", "/api/0/info").status != 200) ++failures;
      longest = std::max(longest, Clock::now() - started);
      std::this_thread::sleep_for(20ms);
    }
    other.join();
    return longest;
  }

  TempHome home_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> desktop_;
};

TEST_F(ServerAbuse, TrickledHeadsHoldUpNoOtherClient) {
  std::vector<RawConnection> slow;
  for (int i = 0; i < 300; ++i) {
    slow.emplace_back(port_);
    ASSERT_TRUE(slow.back().ok());
  }
  // The head without its closing blank line: it never completes.
  const std::string head = request_head("GET", "/api/0/info", port_, "X-Slow: yes");
  int failures = 0;
  auto longest = longest_info_while(
      [&] {
        // One byte on every connection every 100 ms, for 3 seconds: well within the head's
        // deadline, so the server has to keep all of them open.
        for (size_t at = 0; at < 30; ++at) {
          for (auto& c : slow) c.send_some(head.substr(at, 1));
          std::this_thread::sleep_for(100ms);
        }
      },
      failures);
  EXPECT_EQ(failures, 0);
  // A server that waited for the trickled heads would hold a request for the whole 3 s; the
  // bound leaves room for a loaded machine.
  EXPECT_LT(longest, 2500ms) << std::chrono::duration<double>(longest).count() << " s";
}

TEST_F(ServerAbuse, ThousandsOfIdleKeepAliveConnectionsAreCheap) {
  const long before = resident_kib(desktop_->pid());
  std::vector<RawConnection> idle;
  const std::string request = request_head("GET", "/api/0/info", port_);
  for (int i = 0; i < 2000; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().ok()) << i;
    ASSERT_TRUE(idle.back().send(request));
    auto answer = idle.back().read_answer(5s);
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 200);
  }
  auto started = Clock::now();
  EXPECT_EQ(http_request(port_, "GET", "/api/0/info").status, 200);
  auto took = Clock::now() - started;
  EXPECT_LT(took, 2500ms) << std::chrono::duration<double>(took).count() << " s";
  const long after = resident_kib(desktop_->pid());
  std::cout << "server resident memory: " << before << " KiB before, " << after
            << " KiB with 2000 idle keep-alive connections\n";
  // The connections are still open: one more request on the first of them is answered.
  ASSERT_TRUE(idle.front().send(request));
  auto again = idle.front().read_answer(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ServerAbuse, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection c(port_);
  ASSERT_TRUE(c.ok());
  const std::string bucket = R"({"type":"t","client":"c","hostname":"h"})";
  ASSERT_TRUE(c.send(request_head("GET", "/api/0/info", port_) +
                     request_head("GET", "/api/0/nothing", port_) +
                     request_head("POST", "/api/0/buckets/pipe", port_,
                                  "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(bucket.size()) + "\r\n") +
                     bucket));
  auto first = c.read_answer(5s);
  auto second = c.read_answer(5s);
  auto third = c.read_answer(5s);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("\"hostname\""), std::string::npos);
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(http_request(port_, "GET", "/api/0/buckets/pipe").status, 200);
}

// A request behind a body whose end the server cannot know never runs: a smuggled bucket
// creation after each of these heads is refused with the head's request, and the connection
// closes.
TEST_F(ServerAbuse, NoRequestIsSmuggledThroughTransferEncoding) {
  const std::string bucket = R"({"type":"t","client":"c","hostname":"h"})";
  const std::string smuggled = request_head("POST", "/api/0/buckets/smuggled", port_,
                                            "Content-Type: application/json\r\nContent-Length: " +
                                                std::to_string(bucket.size()) + "\r\n") +
                               bucket;
  for (const http::testing::FaultyFraming& c : http::testing::faulty_framings(
           "/api/0/buckets/first", port_, "Content-Type: application/json\r\n", smuggled)) {
    SCOPED_TRACE(c.what);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(c.request));
    auto answer = conn.read_answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
    EXPECT_EQ(conn.read_until_closed(5s), std::optional<std::string>(""));
  }
  EXPECT_EQ(http_request(port_, "GET", "/api/0/buckets/smuggled").status, 404);
  EXPECT_EQ(http_request(port_, "GET", "/api/0/buckets/first").status, 404);
}

TEST_F(ServerAbuse, AHalfClosedConnectionIsAnswered) {
  RawConnection c(port_);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send(request_head("GET", "/api/0/info", port_)));
  c.shutdown_write();
  auto answer = c.read_answer(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(c.closed_by_server(5s));
}

// Sends `head` and then `filler` over and over, up to `most` bytes, until the server answers;
// gives the answer and the count of bytes sent before it came.
std::pair<std::optional<http::testing::RawAnswer>, size_t> send_until_answered(
    RawConnection& c, const std::string& head, const std::string& filler, size_t most) {
  size_t sent = 0;
  if (!c.send(head)) return {std::nullopt, 0};
  sent += head.size();
  while (sent < most && !c.readable(0ms)) {
    long n = c.send_some(filler);
    if (n < 0) break;
    sent += static_cast<size_t>(n);
    if (n == 0 && c.readable(10ms)) break;
  }
  return {c.read_answer(5s), sent};
}

TEST_F(ServerAbuse, AHugeHeadIsRefusedWith431) {
  RawConnection c(port_);
  ASSERT_TRUE(c.ok());
  const std::string head =
      "GET /api/0/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Filler: ";
  auto [answer, sent] = send_until_answered(c, head, std::string(64 * 1024, 'a'), 10'000'000);
  ASSERT_TRUE(answer) << "sent " << sent;
  EXPECT_EQ(answer->status, 431);
  EXPECT_NE(answer->head.find("application/json"), std::string::npos);
  EXPECT_EQ(answer->body.rfind("{\"message\":", 0), 0u) << answer->body;
  EXPECT_LT(sent, 10'000'000u);
  EXPECT_EQ(http_request(port_, "GET", "/api/0/info").status, 200);
}

TEST_F(ServerAbuse, AChunkedBodyOverTheLimitIsRefusedWith413) {
  RawConnection c(port_);
  ASSERT_TRUE(c.ok());
  // No route reads a body on POST /api/0/info: its limit is the small one of such requests.
  const std::string head =
      request_head("POST", "/api/0/info", port_,
                   "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
  const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
  auto [answer, sent] = send_until_answered(c, head, chunk, 200'000'000);
  ASSERT_TRUE(answer) << "sent " << sent;
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(answer->body.rfind("{\"message\":", 0), 0u) << answer->body;
  // What the client sent before the refusal is the limit plus what the sockets' buffers held.
  EXPECT_LT(sent, 32'000'000u);
}

TEST_F(ServerAbuse, AbandonedExportsFreeTheStore) {
  // 200,000 events: each export keeps the store busy for a good part of a second.
  ASSERT_TRUE(fill_bucket(port_, "big", 200'000));
  // 150 clients ask for the full export and hang up at once.
  const std::string request = request_head("GET", "/api/0/export", port_);
  for (int i = 0; i < 150; ++i) {
    RawConnection c(port_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(request));
  }
  Clock::duration longest{};
  int n = 0;
  for (auto until = Clock::now() + 3s; Clock::now() < until; ++n) {
    auto started = Clock::now();
    auto beat = http_request(port_, "POST", "/api/0/buckets/big/heartbeat?pulsetime=5",
                             R"({"timestamp":"2030-01-01T00:00:00Z","duration":0,"data":{}})");
    EXPECT_EQ(beat.status, 200) << beat.body;
    longest = std::max(longest, Clock::now() - started);
    std::this_thread::sleep_for(20ms);
  }
  // Running the 150 abandoned exports would hold a heartbeat for well over a minute; the bound
  // leaves room for a loaded machine.
  EXPECT_LT(longest, 3s) << std::chrono::duration<double>(longest).count() << " s";
  // The store serves an export in full for a client that stays.
  auto exported = http_request(port_, "GET", "/api/0/buckets/big/export");
  EXPECT_EQ(exported.status, 200);
  EXPECT_NE(exported.body.find("window title 199999"), std::string::npos);
}

}  // namespace
}  // namespace zv::e2e
