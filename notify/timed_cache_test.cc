#include "notify/timed_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::notify {
namespace {

TEST(TimedCache, FreshForItsLimitThenReplaced) {
  TimedCache<int, std::string> kept(std::chrono::seconds(60));
  EXPECT_EQ(kept.get(1), std::nullopt);
  kept.put(1, "a");
  EXPECT_EQ(kept.get(1), "a");
  EXPECT_EQ(kept.get(2), std::nullopt);
  kept.put(1, "b");
  EXPECT_EQ(kept.get(1), "b");
  // An entry zero whole seconds old is already stale under a limit of zero.
  TimedCache<int, std::string> stale(std::chrono::seconds(0));
  stale.put(1, "a");
  EXPECT_EQ(stale.get(1), std::nullopt);
}

}  // namespace
}  // namespace zv::notify
