/*
 * Checks the level chosen for a target, the exact layout of a line, and when a log file is moved
 * aside and which old copies survive. The rotation tests work in a temporary folder with files of
 * a chosen size and age, then compare the names left in it.
 */
#include "desktop/config/logging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log_rotation.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

// "zv_desktop_library" guards against matching by plain text prefix: it must get the level of a
// foreign target. "zv_desktop::x" stays at debug even with trace on.
TEST(Logging, LevelsPerTarget) {
  using spdlog::level::debug, spdlog::level::err, spdlog::level::info, spdlog::level::trace;
  struct Case {
    const char* target;
    bool debug, trace;
    spdlog::level::level_enum level;
  } cases[] = {
      {"zv_server::endpoints", false, false, err},     {"zv_server::endpoints", true, false, info},
      {"zv_desktop_lib::manager", false, false, info}, {"zv_desktop_lib", true, false, debug},
      {"zv_desktop_lib::mini", false, true, trace},    {"zv_desktop", false, false, debug},
      {"zv_desktop::x", false, true, debug},           {"zv_desktop_library", false, false, err},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_for_target(c.target, c.debug, c.trace), c.level) << c.target;
  }
}

TEST(Logging, LineLayout) {
  // The time differs on each run, so the first check compares only the length with a sample line.
  auto line = format_log_line(spdlog::level::info, "zv_desktop_lib::logging", "Logging initialized",
                              std::chrono::system_clock::now());
  ASSERT_EQ(line.size(), std::string("[2026-12-15 11:26:06][\x1b[32mINFO\x1b[0m]"
                                     "[zv_desktop_lib::logging] Logging initialized\n")
                             .size());
  // "[2026-12-15 11:26:06" is 20 characters long, so the cut starts at the bracket that closes the
  // time.
  EXPECT_EQ(line.substr(20),
            "][\x1b[32mINFO\x1b[0m][zv_desktop_lib::logging] Logging initialized\n");
  // An empty time point is the clock's epoch; its text is as wide as any other here, so the same
  // cut works.
  EXPECT_EQ(format_log_line(spdlog::level::warn, "t", "m", {}).substr(20),
            "][\x1b[33mWARN\x1b[0m][t] m\n");
}

class RotateTest : public ::testing::Test {
 protected:
  // resize_file gives the file its length without writing the contents, which keeps the files over
  // the limit cheap to make. The write time is set back last, because creating and resizing the
  // file would renew it.
  void make(const std::string& name, uintmax_t size, int age_seconds = 0) {
    fs::path p = dir_ / name;
    std::ofstream(p).close();
    fs::resize_file(p, size);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  // Sorted, since a directory is listed in no fixed order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Must be declared before dir_, which is initialised from it.
  zv::testing::TempDir tmp_{"zv-rotate-"};
  fs::path dir_ = tmp_.path();
};

TEST_F(RotateTest, ThresholdIsExclusive) {
  make("zv-desktop.log", zv::platform::kLogRotateBytes);
  ASSERT_TRUE(rotate_log_file(dir_ / "zv-desktop.log"));
  EXPECT_EQ(names(), std::vector<std::string>{"zv-desktop.log"});
  make("zv-desktop.log", zv::platform::kLogRotateBytes + 1);
  ASSERT_TRUE(rotate_log_file(dir_ / "zv-desktop.log"));
  auto after = names();
  ASSERT_EQ(after.size(), 1u);
  // "20" is the start of the year in the time stamp; the rest of the stamp depends on the moment
  // of the run.
  EXPECT_TRUE(after[0].starts_with("zv-desktop.20") && after[0].ends_with(".log")) << after[0];
}

TEST_F(RotateTest, AFolderInPlaceOfTheFileStays) {
  fs::create_directory(dir_ / "zv-desktop.log");
  // Neither a folder nor a missing file counts as a failure.
  EXPECT_TRUE(rotate_log_file(dir_ / "zv-desktop.log"));
  EXPECT_EQ(names(), std::vector<std::string>{"zv-desktop.log"});
  EXPECT_TRUE(rotate_log_file(dir_ / "missing.log"));
}

TEST_F(RotateTest, KeepsFiveNewestCopiesAndLeavesOtherFiles) {
  // Ages run from 100 seconds for old0 to 150 for old5, so the highest name is the oldest file.
  // That shows that age decides what goes, not the order of names.
  for (int i = 0; i < 6; ++i) make("zv-desktop.old" + std::to_string(i) + ".log", 1, 100 + i * 10);
  // These two are older than every copy but do not have the form of one: the first does not end in
  // ".log" and the second belongs to another log. Pruning must pass them by.
  make("zv-desktop.log.bak", 1, 1000);
  make("other.2026-01-01_00-00-00.log", 1, 1000);
  make("zv-desktop.log", zv::platform::kLogRotateBytes + 1);
  ASSERT_TRUE(rotate_log_file(dir_ / "zv-desktop.log"));
  auto after = names();
  // 7 copies after the move: the two oldest (old5, old4) go.
  EXPECT_EQ(std::count(after.begin(), after.end(), "zv-desktop.old5.log"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "zv-desktop.old4.log"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "zv-desktop.old3.log"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "zv-desktop.log.bak"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "other.2026-01-01_00-00-00.log"), 1);
  // Five copies, the one just moved among them, plus the two unrelated files; the log under its
  // plain name is gone.
  EXPECT_EQ(after.size(), 7u);
}

}  // namespace
}  // namespace zv::desktop
