#include "desktop/windowed/autostart.h"

#include <gtest/gtest.h>

#include "desktop/config/dirs.h"
#include "desktop/shell/testing/fake_shell.h"
#include "desktop/windowed/testing/fake_registry.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "server/testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using zv::server::testing::read_file;
using zv::server::testing::TempDir;
using zv::server::testing::write_file;

TEST(PatchAutostartLine, ChangesOneLineAndCopiesEveryOtherByte) {
  struct Case {
    std::string text;
    bool enabled;
    std::string out;
    bool replaced;
  } cases[] = {
      // Indented, a comment, CRLF: the indent and the line end stay, the comment goes.
      {"# a\r\n[autostart]\r\n  enabled = true # on\r\nminimized = true\r\n", false,
       "# a\r\n[autostart]\r\n  enabled = false\r\nminimized = true\r\n", true},
      // Dotted at the top level stays dotted.
      {"port = 1\nautostart . enabled=true\n[x]\n", false,
       "port = 1\nautostart.enabled = false\n[x]\n", true},
      // No key inside [autostart]: nothing replaced.
      {"[autostart]\nminimized = true\n", true, "[autostart]\nminimized = true\n", false},
      // Only the first of two is replaced.
      {"[autostart]\nenabled = true\nenabled = true\n", false,
       "[autostart]\nenabled = false\nenabled = true\n", true},
      // Another table's `enabled` is not ours; a last line without a line end keeps none.
      {"[updates]\nenabled = true\n[autostart]\nenabled=false", true,
       "[updates]\nenabled = true\n[autostart]\nenabled = true", true},
      // "[ autostart ]" is not the table's header in this test.
      {"[ autostart ]\nenabled = true\n", false, "[ autostart ]\nenabled = true\n", false},
  };
  for (const auto& c : cases) {
    auto [out, replaced] = patch_autostart_line(c.text, c.enabled);
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(replaced, c.replaced) << c.text;
  }
}

class StartAtLoginTest : public ::testing::Test {
 protected:
  fs::path file() { return dir_.path() / "config.toml"; }
  StartAtLogin make() { return StartAtLogin(registry_, &shell_, file(), UserConfig{}); }
  TempDir dir_;
  testing::FakeRegistry registry_;
  testing::FakeShell shell_;
};

TEST_F(StartAtLoginTest, SwitchingOffPatchesTheLineAndTheRegistration) {
  const std::string text =
      "port = 5600\ndiscovery_paths = []\n# keep\n[autostart]\nenabled = true\nminimized = "
      "true\nmodules = []\n";
  write_file(file(), text);
  auto s = make();
  auto r = s.set_autostart(false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, false);
  EXPECT_FALSE(registry_.enabled);
  std::string off = text;
  off.replace(off.find("enabled = true"), 14, "enabled = false");
  EXPECT_EQ(read_file(file()), off);
  // The state already in force: the same answer and the same file.
  EXPECT_EQ(s.set_autostart(false), false);
  EXPECT_EQ(read_file(file()), off);
}

TEST_F(StartAtLoginTest, TheFileIsReplacedWholeNeverRewrittenInPlace) {
  // A second name of the old file keeps the old bytes: the new text went to a new file that was
  // renamed over config.toml, so a crash or a full disk halfway cannot leave a cut file. The
  // permission bits and a symbolic link in config.toml's place are kept; no temporary is left.
  const std::string text =
      "port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = true\nminimized = true\n"
      "modules = []\n";
  fs::path real = dir_.path() / "real.toml";
  write_file(real, text);
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(real, dir_.path() / "backup.toml");
  fs::create_symlink(real, file());
  auto s = make();
  ASSERT_EQ(s.set_autostart(false), false);
  EXPECT_EQ(read_file(dir_.path() / "backup.toml"), text);
  std::string off = text;
  off.replace(off.find("enabled = true"), 14, "enabled = false");
  EXPECT_EQ(read_file(file()), off);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The full rewrite goes the same way.
  fs::remove(file());
  fs::remove(real);
  ASSERT_EQ(s.set_autostart(true), true);
  fs::create_hard_link(file(), dir_.path() / "second.toml");
  ASSERT_EQ(s.set_autostart(false), false);
  UserConfig on;
  EXPECT_EQ(read_file(dir_.path() / "second.toml"), user_config_text(on));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // config.toml, backup.toml, second.toml
}

TEST_F(StartAtLoginTest, AMalformedFileIsNeverOverwrittenAndTheRegistrationRollsBack) {
  const std::string text = "[autostart]\nenabled = true\nenabled = true\n";
  write_file(file(), text);
  auto s = make();
  auto r = s.set_autostart(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Config file " + file().string() +
                                           " is malformed and cannot be updated safely: "))
      << r.error();
  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(registry_.enabled);
  EXPECT_EQ(registry_.calls, (std::vector<std::string>{"disable", "enable"}));
}

TEST_F(StartAtLoginTest, ARegistrationThatDoesNotTakeLeavesTheFile) {
  write_file(file(), "[autostart]\nenabled = true\n");
  registry_.sticks = false;
  auto s = make();
  auto r = s.set_autostart(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Autostart is still true after requesting false");
  EXPECT_EQ(read_file(file()), "[autostart]\nenabled = true\n");
}

TEST_F(StartAtLoginTest, NoKeyGoesToTheFullRewriteAndNoFileWritesTheWholeConfiguration) {
  // Without the key nothing is patched; the full rewrite reads the file, which lacks a required
  // key, so the file stays and the registration rolls back.
  const std::string text =
      "port = 5600\ndiscovery_paths = []\n[autostart]\nminimized = false\nmodules = []\n";
  write_file(file(), text);
  auto s = make();
  auto r = s.set_autostart(false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("missing field `enabled`"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(file()), text);
  EXPECT_TRUE(registry_.enabled);
  fs::remove(file());
  ASSERT_EQ(s.set_autostart(false), false);
  UserConfig expected;
  expected.autostart.enabled = false;
  EXPECT_EQ(read_file(file()), user_config_text(expected));
}

TEST_F(StartAtLoginTest, TheTraySwitchShowsTheRealStateAfterAFailure) {
  write_file(file(), "[autostart]\nenabled = true\nenabled = true\n");
  auto s = make();
  shell_.menu = {s.create_autostart_menu_item()};
  ASSERT_TRUE(shell_.menu[0].checked);
  shell_.menu[0].checked = false;  // the native item flips itself on a click
  s.toggle_autostart_from_tray();
  EXPECT_TRUE(shell_.menu[0].checked);
  EXPECT_TRUE(
      shell_.called("dialog Autostart: Could not change the start-at-login setting.\n\n"
                    "Config file "));
  // A registration that cannot be read: the click is undone.
  registry_.read_fails = true;
  shell_.menu[0].checked = false;
  s.toggle_autostart_from_tray();
  EXPECT_TRUE(shell_.menu[0].checked);
  EXPECT_TRUE(
      shell_.called("dialog Autostart: Could not change the start-at-login setting.\n\n"
                    "Failed to read autostart state: cannot read"));
}

TEST_F(StartAtLoginTest, StartUpMakesTheRegistrationFollowTheFile) {
  UserConfig off;
  off.autostart.enabled = false;
  StartAtLogin s(registry_, &shell_, file(), off);
  s.sync_autostart_with_config();
  EXPECT_FALSE(registry_.enabled);
  EXPECT_FALSE(fs::exists(file()));  // the file is the master: never written here
}

TEST(XdgAutostart, NamesAndArgumentsPerProfile) {
  EXPECT_EQ(autostart_app_name("default"), "zv-desktop");
  EXPECT_TRUE(autostart_launch_args("default").empty());
  EXPECT_EQ(autostart_app_name("work"), "zv-desktop-work");
  EXPECT_EQ(autostart_launch_args("testing"), (std::vector<std::string>{"--profile", "testing"}));
}

TEST(XdgAutostart, EntryQuotesTheProgramAndRemovesCleanly) {
  TempDir dir;
  zv::platform::set_env("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(zv::platform::autostart_enabled("zv-desktop-work"), false);
  ASSERT_TRUE(zv::platform::enable_autostart(
      {"zv-desktop-work", "/opt/my apps/zv-desktop", {"--profile", "work"}}));
  fs::path entry = dir.path() / "autostart" / "zv-desktop-work.desktop";
  std::string text = read_file(entry);
  EXPECT_NE(text.find("Exec=\"/opt/my apps/zv-desktop\" \"--profile\" \"work\"\n"),
            std::string::npos);
  EXPECT_EQ(zv::platform::autostart_enabled("zv-desktop-work"), true);
  EXPECT_EQ(zv::platform::autostart_exec_value("/a$b\"c%d", {}), "\"/a\\\\$b\\\\\"c%%d\"");
  write_file(entry, text + "Hidden=true\n");
  EXPECT_EQ(zv::platform::autostart_enabled("zv-desktop-work"), false);
  ASSERT_TRUE(zv::platform::disable_autostart("zv-desktop-work"));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(zv::platform::disable_autostart("zv-desktop-work"));

  // An entry of the older naming scheme that belongs to this profile goes; others stay.
  testing::FakeRegistry registry;
  StartAtLogin s(registry, nullptr, dir.path() / "c.toml", UserConfig{});
  fs::path legacy = dir.path() / "autostart" / "zv-desktop.desktop";
  write_file(legacy, "[Desktop Entry]\nExec=\"/usr/bin/zv-desktop\" \"--profile\" \"other\"\n");
  s.remove_leftover_run_value("work");
  EXPECT_TRUE(fs::exists(legacy));
  s.remove_leftover_run_value("default");
  EXPECT_TRUE(fs::exists(legacy));
  write_file(legacy, "[Desktop Entry]\nExec=\"/usr/bin/zv-desktop\" \"--profile\" \"work\"\n");
  s.remove_leftover_run_value("work");
  EXPECT_FALSE(fs::exists(legacy));
}

}  // namespace
}  // namespace zv::desktop
