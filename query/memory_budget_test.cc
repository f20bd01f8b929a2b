#include "query/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zv::query {
namespace {

TEST(MemoryAccount, NoTakeEverPassesTheLimitWhateverTheThreads) {
  MemoryAccount account(1000);
  EXPECT_FALSE(account.take(1001));
  EXPECT_TRUE(account.take(1000));
  EXPECT_FALSE(account.take(1));
  account.give_back(1000);
  // Eight threads take and give back; what is taken at once never passes the limit.
  std::vector<std::thread> threads;
  std::atomic<bool> passed{false};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        if (!account.take(300)) continue;
        if (account.taken() > account.limit()) passed = true;
        account.give_back(300);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(account.taken(), 0u);
}

TEST(QueryMemory, GivesEverythingBackWhenItEnds) {
  MemoryAccount account(1000);
  {
    QueryMemory large(account);
    ASSERT_TRUE(large.take(900));
    {
      QueryMemory small(account);
      EXPECT_FALSE(small.take(101));  // the two together would pass the limit
      ASSERT_TRUE(small.take(10));
      small.give_back(100);  // no more than it holds
      EXPECT_EQ(small.held(), 0u);
      ASSERT_TRUE(small.take(10));
    }
    EXPECT_EQ(account.taken(), 900u);
  }
  EXPECT_EQ(account.taken(), 0u);
}

}  // namespace
}  // namespace zv::query
