#include "desktop/windowed/windowed_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "desktop/shell/testing/fake_shell.h"
#include "desktop/windowed/single_instance.h"
#include "desktop/windowed/testing/fake_registry.h"
#include "desktop/windowed/tray_menu.h"
#include "platform/env.h"
#include "server/testing/temp_dir.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::server::testing::read_file;
using zv::server::testing::TempDir;

TEST(WindowedSetup, NamesPerProfile) {
  EXPECT_EQ(main_window_title("default"), "zv-desktop");
  EXPECT_EQ(main_window_title("testing"), "zv-desktop (testing)");
  EXPECT_EQ(tray_tooltip("default"), "Zorvek");
  EXPECT_EQ(tray_tooltip("work"), "Zorvek (work)");
  EXPECT_EQ(lock_file_name("default"), "single_instance.lock");
  EXPECT_EQ(lock_file_name("work"), "single_instance-work.lock");
  EXPECT_EQ(lock_file_name("testing"), "single_instance-testing.lock");
}

// One process, one set-up: the configuration and the published handle are process-wide.
TEST(WindowedSetup, AFirstStartInOrderThenTheTrayDrivesTheModules) {
  TempDir home;
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
    zv::platform::set_env(v, home.path().c_str());
  }
  fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  { zv::testing::write_program(bin / "zv-steady", "#!/bin/sh\nwhile true; do sleep 0.1; done\n"); }
  zv::platform::set_env("PATH", bin.c_str());
  zv::platform::unset_env("ZV_WEBUI_DIR");
  zv::platform::set_env("ZV_DISABLE_AUTO_UPDATE", "1");  // no update check leaves the machine

  CliArgs args;
  args.port = zv::testing::free_loopback_port();
  ApplicationContext context = build_application_context();
  testing::FakeRegistry registry(false);
  testing::FakeShell shell;
  WindowedApp app(shell, args, context, registry);
  ASSERT_TRUE(app.setup());

  // The handle came first (nothing here needed it), the main window before the tray.
  std::vector<std::string> calls = shell.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "create window main");
  EXPECT_EQ(calls[1], "create tray Zorvek");
  EXPECT_EQ(calls[2], "menu handler");
  const WindowDefinition& main = shell.windows["main"];
  EXPECT_EQ(main.url, "http://localhost:" + std::to_string(*args.port) + "/");
  EXPECT_EQ(main.title, "zv-desktop");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_FALSE(main.visible);  // the defaults: minimized at login
  EXPECT_EQ(shell.menu, first_tray_menu(check_item("autostart", "Start at login", true)));
  EXPECT_TRUE(registry.enabled);  // the fresh configuration asks for start at login
  EXPECT_EQ(shell.tray_icon.rgba.size(), 4096u);

  // The first run greets once and shows the window; the manager's menu lists the module.
  std::this_thread::sleep_for(300ms);
  shell.run_posted();
  EXPECT_TRUE(
      shell.called("notify Zv-Desktop: Welcome to Zv-Desktop! Click on the tray icon to "
                   "launch the dashboard"));
  EXPECT_TRUE(shell.windows["main"].visible);
  ASSERT_EQ(shell.menu.size(), 9u);
  EXPECT_EQ(shell.menu[2].items, (std::vector<MenuItem>{plain_item("zv-steady", "zv-steady")}));

  // Closing the main window only hides it.
  EXPECT_TRUE(shell.close_handler("main"));
  EXPECT_FALSE(shell.windows["main"].visible);
  EXPECT_FALSE(shell.close_handler("module-alert"));

  // A module toggle: started, then shown with its check mark; a second click stops it.
  shell.menu_handler("zv-steady");
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    shell.run_posted();
    if (shell.menu[2].items[0].kind == MenuItem::Kind::kCheck) break;
  }
  EXPECT_EQ(shell.menu[2].items,
            (std::vector<MenuItem>{check_item("zv-steady", "zv-steady", true)}));
  shell.menu_handler("zv-steady");
  for (int i = 0; i < 100 && shell.menu[2].items[0].checked; ++i) {
    std::this_thread::sleep_for(20ms);
    shell.run_posted();
  }
  EXPECT_FALSE(shell.menu[2].items[0].checked);

  // A folder that cannot be opened is told, not fatal.
  shell.open_fails = true;
  shell.menu_handler("log_folder");
  EXPECT_TRUE(shell.called("dialog Error: Failed to open log folder: no handler"));
  shell.menu_handler("open");
  EXPECT_TRUE(shell.windows["main"].visible);

  shell.clear();
  shell.menu_handler("quit");
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"exit 0"});
  EXPECT_EQ(app.finish(0), 0);
}

}  // namespace
}  // namespace zv::desktop
