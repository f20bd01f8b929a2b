// The client's wait for the server: a TCP connection that opens ends it; attempts follow a
// delay that starts at 100 ms and doubles after every round, and 10 seconds end it.
#include <gtest/gtest.h>

#include <thread>

#include "client/wait_for_server.h"
#include "client/zv_client.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/port.h"
#include "testing/free_port.h"
#include "testing/fake_http_server.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zv::testing::FakeHttpServer;
using zv::testing::FakeRequest;
using zv::testing::json_response;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A socket listening on 127.0.0.1:`port` until the object goes.
using Listener = zv::testing::LoopbackListener;

class ClientWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { zv::platform::set_env("XDG_CACHE_HOME", home_.cache().c_str()); }
  TempHome home_;
};

TEST_F(ClientWaitTest, AServerThatListensAlreadyIsFoundAtOnceWithoutARequest) {
  FakeHttpServer server([](const FakeRequest&) { return json_response("{}"); });
  auto client = client::ZvClient::create("localhost", server.port(), "zv-sync", std::nullopt);
  ASSERT_TRUE(client);
  auto start = Clock::now();
  auto waited = client->wait_for_start();
  EXPECT_TRUE(waited) << waited.error().text();
  EXPECT_LT(seconds_since(start), 0.09);  // no pause
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientWaitTest, AServerThatStartsAfterTwoSecondsIsFoundByTheAttemptAtAboutThreeSeconds) {
  uint16_t port = free_port();
  std::optional<Listener> listener;
  std::thread late([&] {
    std::this_thread::sleep_for(2s);
    listener.emplace(port);
  });
  auto start = Clock::now();
  auto waited = client::wait_for_server("127.0.0.1", port);
  double took = seconds_since(start);
  late.join();
  ASSERT_TRUE(listener->ok());
  EXPECT_TRUE(waited) << waited.error().text();
  // Attempts at 0, 0.1, 0.3, 0.7, 1.5 and 3.1 seconds: the one at 3.1 connects.
  EXPECT_GE(took, 3.05);
  EXPECT_LT(took, 4.5);
}

TEST_F(ClientWaitTest, NothingListeningEndsTheWaitAfterTenSeconds) {
  uint16_t port = free_port();
  auto client = client::ZvClient::create("127.0.0.1", port, "zv-sync", std::nullopt);
  ASSERT_TRUE(client);
  auto start = Clock::now();
  auto waited = client->wait_for_start();
  double took = seconds_since(start);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "Local server 127.0.0.1:" + std::to_string(port) +
                                       " not running after 10 seconds of retrying");
  EXPECT_GE(took, 9.95);
  EXPECT_LT(took, 11.0);
}

TEST_F(ClientWaitTest, AnAddressThatNeverAnswersIsGivenUpAtTheLimit) {
  // A listener whose queue is full: the system drops further connection requests unanswered.
  uint16_t port = free_port();
  Listener full(port, 0);
  ASSERT_TRUE(full.ok());
  auto filler = zv::platform::connect_to_loopback(port);
  ASSERT_TRUE(filler.has_value()) << filler.error().message();
  // Attempts at 0, 0.2 and 0.6 seconds, each using up its delay; the limit ends the third, which
  // the system alone would keep waiting for much longer.
  auto start = Clock::now();
  auto waited = client::wait_for_server("127.0.0.1", port, {1000ms, 100ms});
  double took = seconds_since(start);
  zv::platform::close_file(*filler);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "Local server 127.0.0.1:" + std::to_string(port) +
                                       " not running after 1 seconds of retrying");
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.5);
}

TEST_F(ClientWaitTest, BracketsOfAnIpv6HostAreRemovedAndTheLimitIsWrittenShortest) {
  uint16_t port = free_port();
  auto waited = client::wait_for_server("[::1]", port, {300ms, 100ms});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "Local server ::1:" + std::to_string(port) +
                                       " not running after 0.3 seconds of retrying");
  EXPECT_EQ(client::wait_for_server("", port).error().text(), "Missing server hostname");
}

TEST_F(ClientWaitTest, OperationsOfOneClientMayRunFromSeveralThreadsAtOnce) {
  FakeHttpServer server([](const FakeRequest&) { return json_response("{}"); });
  auto client = client::ZvClient::create("127.0.0.1", server.port(), "zv-sync", std::nullopt);
  ASSERT_TRUE(client);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!client->get_buckets()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.requests().size(), 100u);
}

}  // namespace
}  // namespace zv::e2e
