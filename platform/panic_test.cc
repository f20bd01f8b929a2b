#include "platform/panic.h"

#include <backtrace.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace zv::platform {
namespace {

constexpr unsigned kPanicLine = __LINE__ + 1;
[[noreturn]] void fail_deep_inside() { panic("the store vanished"); }

void hook_to_stderr() {
  set_panic_hook(
      [](const std::string& record) { std::fprintf(stderr, "HOOK %s", record.c_str()); });
}

// Whether this test program carries the debug information that names source places: a build
// with it names them in the stack and the record, one without names none (Release).
bool has_debug_info() {
  backtrace_state* state = backtrace_create_state(nullptr, 0, nullptr, nullptr);
  bool named = false;
  backtrace_pcinfo(
      state, reinterpret_cast<uintptr_t>(&fail_deep_inside),
      [](void* data, uintptr_t, const char* file, int, const char*) {
        if (file != nullptr && std::string_view(file).ends_with("panic_test.cc")) {
          *static_cast<bool*>(data) = true;
        }
        return 0;
      },
      [](void*, const char*, int) {}, &named);
  return named;
}

TEST(Panic, IsOneRecordWithThreadMessagePlaceAndStack) {
  // The place of a panic comes from the source itself, so every build names it.
  const std::string stack = has_debug_info() ? "(.|\n)*fail_deep_inside(.|\n)*panic_test\\.cc"
                                             : "(.|\n)*fail_deep_inside";
  EXPECT_EXIT(fail_deep_inside(), ::testing::ExitedWithCode(101),
              "^thread 'main' panicked at 'the store vanished': .*panic_test\\.cc:" +
                  std::to_string(kPanicLine) + "\n" + stack);
  EXPECT_EXIT(
      {
        hook_to_stderr();
        fail_deep_inside();
      },
      ::testing::ExitedWithCode(101), "^HOOK thread 'main' panicked at 'the store vanished'");
}

TEST(Panic, AnEscapedExceptionOnAnyThreadGoesToTheHook) {
  // The place of a throw is known only from debug information, and only the program's own: never
  // the C library's start of the thread.
  const std::string place = has_debug_info() ? ": .*panic_test\\.cc:[0-9]+" : "";
  EXPECT_EXIT(
      {
        hook_to_stderr();
        std::thread([] { throw std::runtime_error("no way out"); }).join();
      },
      ::testing::ExitedWithCode(101),
      "^HOOK thread '[^']+' panicked at 'no way out'" + place + "\n");
  EXPECT_EXIT(
      {
        hook_to_stderr();
        std::thread([] { throw 7; }).join();
      },
      ::testing::ExitedWithCode(101), "^HOOK thread '[^']+' panicked at 'Box<Any>'");
}

TEST(Panic, AFatalErrorWithoutAHookShowsItsMessageAlone) {
  EXPECT_EXIT(fatal_error("no room for the log"), ::testing::ExitedWithCode(101),
              "^no room for the log\n$");
}

}  // namespace
}  // namespace zv::platform
