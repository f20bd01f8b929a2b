#include "platform/panic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace zv::platform {
namespace {

[[noreturn]] void fail_deep_inside() { panic("the store vanished"); }

void hook_to_stderr() {
  set_panic_hook([](const std::string& record) { std::fprintf(stderr, "HOOK %s", record.c_str()); });
}

TEST(Panic, IsOneRecordWithThreadMessagePlaceAndStack) {
  EXPECT_EXIT(fail_deep_inside(), ::testing::ExitedWithCode(101),
              "^thread 'main' panicked at 'the store vanished': .*panic_test\\.cc:12\n"
              "(.|\n)*fail_deep_inside(.|\n)*panic_test\\.cc");
  EXPECT_EXIT(
      {
        hook_to_stderr();
        fail_deep_inside();
      },
      ::testing::ExitedWithCode(101), "^HOOK thread 'main' panicked at 'the store vanished'");
}

TEST(Panic, AnEscapedExceptionOnAnyThreadGoesToTheHook) {
  EXPECT_EXIT(
      {
        hook_to_stderr();
        std::thread([] { throw std::runtime_error("no way out"); }).join();
      },
      ::testing::ExitedWithCode(101),
      "^HOOK thread '[^']+' panicked at 'no way out': .*panic_test\\.cc:[0-9]+\n");
  EXPECT_EXIT(
      {
        hook_to_stderr();
        std::thread([] { throw 7; }).join();
      },
      ::testing::ExitedWithCode(101), "^HOOK thread '[^']+' panicked at 'Box<Any>'");
}

}  // namespace
}  // namespace zv::platform
