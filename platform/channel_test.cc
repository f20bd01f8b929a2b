/*
 * Exercises the queue and the one-reply slot from both ends: delivery order, what each side sees
 * once the other is gone, and waking a waiter that already sleeps. Scopes holding a moved-to
 * variable end one side at a chosen point, since the moved-from object no longer counts as a
 * sender or receiver.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zv::platform {
namespace {

TEST(ChannelTest, DeliversInSendOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  {
    // The copy raises the sender count to two and leaves with this scope. The channel ends only
    // when tx, moved into a short-lived variable below, is gone too.
    Sender<int> second = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(second.send(2));
    EXPECT_TRUE(tx.send(3));
  }
  { Sender<int> gone = std::move(tx); }
  // Messages queued before the last sender left are still handed out; the end is reported after
  // them.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGoneAndQueuedMessagesAreDropped) {
  auto [tx, rx] = make_channel<std::pair<int, OneshotSender<int>>>();
  auto [reply_tx, reply_rx] = make_oneshot<int>();
  ASSERT_TRUE(tx.send({1, std::move(reply_tx)}));
  { auto gone = std::move(rx); }
  // The queued message's reply slot closed with it.
  EXPECT_EQ(reply_rx.recv(), std::nullopt);
  auto [late_tx, late_rx] = make_oneshot<int>();
  EXPECT_FALSE(tx.send({2, std::move(late_tx)}));
}

TEST(ChannelTest, CloseEndsTheChannelForSendersAndReceiver) {
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.send(1));
  rx.close();
  EXPECT_FALSE(tx.send(2));
  // tx still exists here, so it is the closed receiver, not a missing sender, that keeps this from
  // waiting forever.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 500;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, released when the thread ends. The original must be
    // given up before the receive loop, or the count would never reach zero and the loop would not
    // finish.
    threads.emplace_back([t, sender = tx] {
      for (int i = 0; i < kMessages; ++i) sender.send({t, i});
    });
  }
  { auto gone = std::move(tx); }
  std::map<int, int> next;
  int received = 0;
  while (auto message = rx.recv()) {
    // Threads may interleave freely, but the numbers of any one thread must arrive as 0, 1, 2 and
    // so on.
    EXPECT_EQ(message->second, next[message->first]++);
    ++received;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(received, kThreads * kMessages);
}

TEST(OneshotTest, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = make_oneshot<std::unique_ptr<int>>();
  std::thread sender(
      [tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(std::make_unique<int>(7))); });
  auto value = rx.recv();
  sender.join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(**value, 7);
}

TEST(OneshotTest, EachSideSeesTheOtherGone) {
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_FALSE(tx.send(2));  // the slot is used up
    // The value lives in the shared state, so it outlasts the sender's release of the slot.
    EXPECT_EQ(rx.recv(), 1);
  }
}

// A wait first spins, then yields, then sleeps: values and endings that come late, once the
// waiter sleeps, still wake it.
TEST(ChannelTest, LateMessagesAndEndingsWakeASleepingWaiter) {
  using namespace std::chrono_literals;
  // Sleeping at once, and after spinning and yielding as the store's waits do.
  for (WaitBudget wait : {WaitBudget{}, WaitBudget{50us, 2000us}}) {
    {
      auto [tx, rx] = make_channel<int>(wait);
      std::thread late([tx = std::move(tx)] {
        // Both budgets are measured from the same start, so the longer wait gives up spinning and
        // yielding after about 2 ms; 30 ms leaves the receiver asleep.
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(tx.send(5));
        // Gives the receiver time to fall asleep again, so that the ending, not a message, has to
        // wake it.
        std::this_thread::sleep_for(30ms);
      });  // the last sender goes away when the thread ends
      EXPECT_EQ(rx.recv(), 5);
      EXPECT_EQ(rx.recv(), std::nullopt);
      late.join();
    }
    {
      auto [tx, rx] = make_oneshot<int>(wait);
      std::thread late([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(tx.send(9));
      });
      EXPECT_EQ(rx.recv(), 9);
      late.join();
    }
    {
      auto [tx, rx] = make_oneshot<int>(wait);
      std::thread late([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(30ms);
        // Destroying the sender without a reply settles the slot and wakes the receiver with
        // nothing.
        auto gone = std::move(tx);
      });
      EXPECT_EQ(rx.recv(), std::nullopt);
      late.join();
    }
  }
}

}  // namespace
}  // namespace zv::platform
