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

TEST(QueryMemory, GivesEverythingBackAndSaysOnceWhenALargeUseIsOver) {
  MemoryAccount account(kQueryMemoryBudget);
  {
    QueryMemory large(account);
    ASSERT_TRUE(large.take(kReleaseAfter + 1));
    {
      QueryMemory small(account);
      ASSERT_TRUE(small.take(10));
      small.give_back(100);  // no more than it holds
      EXPECT_EQ(small.held(), 0u);
      ASSERT_TRUE(small.take(10));
    }
    // The large use is not over while it is held.
    EXPECT_FALSE(account.settled_after_large_use());
  }
  EXPECT_EQ(account.taken(), 0u);
  // The large hold's own end handed the pages back and took the news with it.
  EXPECT_FALSE(account.settled_after_large_use());
  ASSERT_TRUE(account.take(kReleaseAfter + 1));
  account.give_back(kReleaseAfter + 1);
  EXPECT_TRUE(account.settled_after_large_use());
  EXPECT_FALSE(account.settled_after_large_use());
}

}  // namespace
}  // namespace zv::query
