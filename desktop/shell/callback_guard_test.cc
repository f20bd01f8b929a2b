/*
 * Checks that the guard passes a callback's result through and turns an escaping exception into a
 * fatal exit.
 */
#include "desktop/shell/callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop/config/fatal.h"

namespace zv::desktop {
namespace {

TEST(RunGuarded, GivesTheCallbacksResult) {
  EXPECT_EQ(run_guarded("a menu event", [] { return 7; }), 7);
}

TEST(RunGuardedDeathTest, AnEscapingExceptionIsFatalAndSaysWhere) {
  EXPECT_EXIT(run_guarded("a menu event", []() -> int { throw std::runtime_error("boom"); }),
              ::testing::ExitedWithCode(kExitFatal), "^Unexpected error in a menu event: boom\n$");
  // An int is not a std::exception, so the catch-all handles it and the message carries no reason.
  EXPECT_EXIT(run_guarded("a posted task", [] { throw 42; }), ::testing::ExitedWithCode(kExitFatal),
              "^Unexpected error in a posted task\n$");
}

}  // namespace
}  // namespace zv::desktop
