#include "desktop/config/fatal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace zv::desktop {
namespace {

TEST(SpawnThread, RunsTheFunction) {
  std::atomic<bool> ran{false};
  spawn_thread([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

// Asks every new thread for a stack larger than the address space, then tries to start one.
void spawn_without_memory() {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, std::size_t{1} << 52);
  ::pthread_setattr_default_np(&attr);
  spawn_thread([] {}).join();
}

TEST(SpawnThreadDeathTest, AThreadTheSystemCannotStartIsFatal) {
  EXPECT_EXIT(spawn_without_memory(), ::testing::ExitedWithCode(kExitFatal),
              "^failed to spawn thread\n$");
}

}  // namespace
}  // namespace zv::desktop
