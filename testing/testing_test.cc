// The test-support library itself: what every other test relies on.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/log.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestSupport, ATempDirIsPrivateAndGoesWithItsContent) {
  // The path is copied out of the block because it is needed after the TempDir is gone, when the
  // folder's removal is checked.
  fs::path kept;
  {
    TempDir tmp("zv-support-");
    kept = tmp.path();
    EXPECT_EQ(permission_bits(kept), 0700u);
    write_file(tmp.path() / "a" / "b.txt", "text");
    EXPECT_EQ(read_file(tmp.file("a/b.txt")), "text");
  }
  EXPECT_FALSE(fs::exists(kept));
  // A missing file and an empty one both read as "", so the removal itself is proved by the exists
  // check above.
  EXPECT_EQ(read_file(kept / "a" / "b.txt"), "");
}

TEST(TestSupport, AScopedVariableIsRestoredAsItWas) {
  const char* name = "ZV_TEST_SUPPORT_VARIABLE";
  platform::unset_env(name);
  {
    ScopedEnv set(name, "one");
    EXPECT_EQ(platform::env_text(name), "one");
    {
      ScopedEnv removed(name, nullptr);
      EXPECT_EQ(platform::env_text(name), std::nullopt);
      // The two inner values unwind in reverse: this one puts back "unset", then the one before it
      // puts back "one". Were the order swapped, the variable would end up unset here.
      ScopedEnv again(name, std::optional<std::string>("two"));
      EXPECT_EQ(platform::env_text(name), "two");
    }
    EXPECT_EQ(platform::env_text(name), "one");
  }
  EXPECT_EQ(platform::env_text(name), std::nullopt);
}

TEST(TestSupport, ACaptureSeesOnlyWhatWasLoggedSinceItBeganInItsPattern) {
  auto log = platform::logger("zv_test::support");
  log->info("before");
  // The logger was obtained before either capture began, yet its later lines reach both. "before"
  // is missing from the expected text because it was logged too early.
  LogCapture first;
  log->debug("one");
  LogCapture second("%l %v");
  log->warn("two");
  EXPECT_EQ(first.text(), "[debug] [zv_test::support] one\n[warning] [zv_test::support] two\n");
  EXPECT_EQ(second.lines(), std::vector<std::string>{"warning two"});
  // Clearing one capture must leave the other's text alone, which the last check confirms.
  second.clear();
  EXPECT_EQ(second.text(), "");
  EXPECT_TRUE(first.contains("one"));
}

TEST(TestSupport, FreePortsAreLoopbackPortsAboveTheReservedOnes) {
  // Ports up to 1023 are the reserved ones, so 1024 is the lowest that passes.
  EXPECT_GT(free_loopback_port(), 1023);
}

}  // namespace
}  // namespace zv::testing
