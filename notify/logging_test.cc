/*
 * Checks the exact text of a log line and what a rotation leaves in its folder. The line test
 * fixes the time zone, because the formatter prints local time and the expected text would
 * otherwise depend on the machine. The rotation test uses real files in a temporary directory.
 */
#include "notify/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::notify {
namespace {

namespace fs = std::filesystem;

TEST(LoggingTest, LineFormat) {
  zv::testing::ScopedTimeZone utc("UTC0");
  auto t = std::chrono::system_clock::from_time_t(1741122429);  // 2025-03-04 21:07:09 UTC
  EXPECT_EQ(format_log_line(spdlog::level::info, "zv_notify", "Starting...", t),
            "[2025-03-04 21:07:09 INFO zv_notify] Starting...\n");
  EXPECT_EQ(format_log_line(spdlog::level::warn, "zv_notify::logging", "x", t),
            "[2025-03-04 21:07:09 WARN zv_notify::logging] x\n");
  EXPECT_EQ(format_log_line(spdlog::level::err, "a", "", t), "[2025-03-04 21:07:09 ERROR a] \n");
}

TEST(LoggingTest, RotationKeepsTheFiveNewestCopies) {
  zv::testing::TempDir tmp("zv-notify-log-");
  fs::path dir = tmp.path();
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 7; ++i) {
    fs::path copy = dir / ("zv-notify.old" + std::to_string(i) + ".log");
    std::ofstream(copy) << i;
    // Copy 0 is dated 10 hours back and copy 6 only 4, so a higher number means a newer file.
    fs::last_write_time(copy, now - std::chrono::hours(10 - i));
  }
  // Each of these misses the "zv-notify." start or the ".log" end, so pruning must leave it alone.
  for (const char* other : {"zv-notify.log.1", "zv-notify-2.log", "other.log"}) {
    std::ofstream(dir / other) << "x";
  }
  std::ofstream(dir / "zv-notify.log") << "live";
  ASSERT_TRUE(rotate_log(dir / "zv-notify.log"));
  EXPECT_FALSE(fs::exists(dir / "zv-notify.log"));
  size_t rotated = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("zv-notify.") && name.ends_with(".log")) ++rotated;
  }
  // Seven old copies and the file just moved make eight; the moved one and old3 to old6 remain.
  EXPECT_EQ(rotated, 5u);
  // The newest old copies stay, the oldest go; other names are never touched.
  EXPECT_TRUE(fs::exists(dir / "zv-notify.old6.log"));
  EXPECT_FALSE(fs::exists(dir / "zv-notify.old2.log"));
  for (const char* other : {"zv-notify.log.1", "zv-notify-2.log", "other.log"}) {
    EXPECT_TRUE(fs::exists(dir / other)) << other;
  }
}

}  // namespace
}  // namespace zv::notify
