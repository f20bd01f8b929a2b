/*
 * Checks the paths against a temporary root in place of the user's own folders. The fixture points
 * HOME and the XDG variables there before each test, and the tests then vary ZV_PROFILE or HOME
 * and compare the paths or look at the disk.
 */
#include "desktop/config/dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

// ZV_PROFILE is cleared both before and after each test, so a profile chosen by one does not leak
// into the next.
class DirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zv::platform::set_env("HOME", (root_ / "home").c_str());
    zv::platform::set_env("XDG_CONFIG_HOME", (root_ / "config").c_str());
    zv::platform::set_env("XDG_DATA_HOME", (root_ / "data").c_str());
    zv::platform::set_env("XDG_CACHE_HOME", (root_ / "cache").c_str());
    zv::platform::unset_env("ZV_PROFILE");
  }
  void TearDown() override { zv::platform::unset_env("ZV_PROFILE"); }
  // Must stay above root_, whose initialiser reads it: members are initialised in the order of
  // declaration.
  zv::testing::TempDir tmp_{"zv-dirs-"};
  fs::path root_ = tmp_.path();
};

// "Bad" breaks the lower-case rule, so current_profile answers "default" and the folder has no
// suffix.
TEST_F(DirsTest, FolderNamePerProfile) {
  struct Case {
    const char* profile;  // nullptr: ZV_PROFILE unset
    std::string name;
  } cases[] = {{nullptr, "zorvek"},
               {"default", "zorvek"},
               {"testing", "zorvek"},
               {"work", "zorvek-work"},
               {"Bad", "zorvek"}};
  for (const auto& c : cases) {
    if (c.profile) {
      zv::platform::set_env("ZV_PROFILE", c.profile);
    } else {
      zv::platform::unset_env("ZV_PROFILE");
    }
    EXPECT_EQ(app_dir_name(), c.name) << (c.profile ? c.profile : "unset");
  }
}

TEST_F(DirsTest, PathsAreCreatedAgainWhenDeleted) {
  zv::platform::set_env("ZV_PROFILE", "work");
  EXPECT_EQ(log_file_path(), root_ / "cache/zorvek-work/Logs/zv-desktop/zv-desktop.log");
  EXPECT_EQ(config_file_path(), root_ / "config/zorvek-work/zv-desktop/config.toml");
  EXPECT_EQ(desktop_data_dir(), root_ / "data/zorvek-work/zv-desktop");
  // With both trees gone, the next calls can only pass if they look at the disk again instead of
  // remembering that the folders were made.
  fs::remove_all(root_ / "cache");
  fs::remove_all(root_ / "config");
  // The results are dropped on purpose; the calls are made for the folders they create.
  log_file_path();
  config_file_path();
  EXPECT_TRUE(fs::is_directory(root_ / "cache/zorvek-work/Logs/zv-desktop"));
  EXPECT_TRUE(fs::is_directory(root_ / "config/zorvek-work/zv-desktop"));
  EXPECT_FALSE(fs::exists(root_ / "config/zorvek-work/zv-desktop/config.toml"));
}

TEST_F(DirsTest, DefaultDiscoveryPaths) {
  const std::string h = (root_ / "home").string();
  EXPECT_EQ(default_discovery_paths(),
            (std::vector<std::string>{h + "/zv-modules", h + "/.local/lib/Zorvek-Desktop",
                                      h + "/.local/lib/Zorvek"}));
  // The paths go into the configuration file, which is UTF-8 text.
  zv::platform::set_env("HOME", "/home/\xff");
  // The byte 0xff cannot occur in UTF-8, so one such byte in the home path empties the whole list.
  EXPECT_TRUE(default_discovery_paths().empty());
}

}  // namespace
}  // namespace zv::desktop
