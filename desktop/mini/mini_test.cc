/*
 * Tests mini mode's tray menu, its menu events, MiniLoop and the pump against a fake shell that
 * records each call as a line of text. The assertions compare those lines, so they check order as
 * well as content. The manager behind them is a real one over programs that do not exist. MiniLoop
 * is mostly driven directly, without run_mini or a server; the last test alone sends updates
 * through the channel and the pump thread.
 */
#include "desktop/mini/mini.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/mini/mini_tray.h"
#include "desktop/mini/mini_tray_icon.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/testing/fake_shell.h"
#include "platform/env.h"
#include "server/testing/temp_dir.h"

namespace zv::desktop {
namespace {

using namespace std::chrono_literals;

// Flattens the top level of a menu to its ids, with "-" for a separator, so that one comparison
// checks the order.
std::vector<std::string> ids(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu)
    out.push_back(item.kind == MenuItem::Kind::kSeparator ? "-" : item.id);
  return out;
}

// A manager over modules that do not exist on disk: starting one fails in its runner, which is
// all the toggles need to show.
std::shared_ptr<SharedManagerState> idle_manager(std::map<std::string, Module> modules) {
  // Only the sender is kept; the receiver dies with the temporary pair, so what this manager
  // reports goes nowhere and cannot disturb the shell's recorded calls.
  return start_manager_with(5600, mini_ui(zv::platform::make_channel<MiniUpdate>().first),
                            std::move(modules), {}, 5ms);
}

// A module's state is an optional bool, and one without a value was never started. The input a
// (none), b (true), c (false) therefore comes out as b, c, a.
TEST(MiniTray, MenuListsModulesWithAStateFirstThenTheNeverStarted) {
  Menu menu = build_mini_menu({{"a", std::nullopt}, {"b", true}, {"c", false}});
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "modules", "-", "config_folder",
                                                 "log_folder", "-", "quit"}));
  EXPECT_EQ(menu[0].text, "Open Dashboard");
  EXPECT_EQ(menu[2].text, "Modules");
  EXPECT_EQ(menu[4].text, "Open config folder");
  EXPECT_EQ(menu[5].text, "Open log folder");
  EXPECT_EQ(menu[7].text, "Quit Zorvek");
  const auto& modules = menu[2].items;
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules[0], check_item("module:b", "b", true));
  EXPECT_EQ(modules[1], check_item("module:c", "c", false));
  // Without a state there is nothing to tick, so this is a plain item and not an unchecked one.
  EXPECT_EQ(modules[2], plain_item("module:a", "a"));
  // Index 2 is the Modules submenu, which stays in the menu when it has no entries.
  EXPECT_TRUE(build_mini_menu({})[2].items.empty());
}

TEST(MiniTray, TooltipNamesEveryProfileButTheDefault) {
  EXPECT_EQ(tray_tooltip("default"), "Zorvek");
  EXPECT_EQ(tray_tooltip("testing"), "Zorvek (testing)");
  EXPECT_EQ(tray_tooltip("work"), "Zorvek (work)");
}

// The shell of the mini mode decodes with gdk-pixbuf.
class DecodingShell : public testing::FakeShell {
 public:
  // Replaces the fake's decoder with the real one, so the test below checks the actual pixels of
  // the icon.
  std::expected<RgbaImage, DesktopError> decode_png(std::span<const unsigned char> png) override {
    return decode_png_rgba(png);
  }
};

TEST(MiniTray, TheCompiledInIconDecodesTo32By32Rgba) {
  DecodingShell shell;
  auto icon = decode_tray_png(shell, mini_tray_icon_png());
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // Each pixel takes four bytes, R, G, B, A, so byte 3 is the alpha of the top left one.
  EXPECT_EQ(icon->rgba[3], 0);                        // a corner outside the disc is transparent
  // Row 16, column 4 is pixel 16 * 32 + 4 = 516, and its alpha is byte 516 * 4 + 3 = 2067.
  EXPECT_EQ(icon->rgba[(16 * 32 + 4) * 4 + 3], 255);  // inside the disc
  // Another colour type, and bytes that are no PNG, are refused.
  std::vector<unsigned char> rgb(mini_tray_icon_png().begin(), mini_tray_icon_png().end());
  // In a PNG, byte 24 holds the bit depth and byte 25 the colour type; type 2 is RGB without
  // alpha.
  rgb[25] = 2;
  EXPECT_EQ(decode_tray_png(shell, rgb).error(), "mini tray icon must be an 8-bit RGBA PNG");
  // The junk carries the expected depth 8 and colour type 6 in the right places, so a check of
  // those two bytes alone would let it through.
  std::vector<unsigned char> junk(64, 'x');
  junk[24] = 8;
  junk[25] = 6;
  EXPECT_FALSE(decode_tray_png(shell, junk));
}

TEST(MiniTray, MenuEventsOpenToggleAndQuit) {
  zv::server::testing::TempDir home;
  // All four point into the temporary folder, so the paths below do not depend on the environment
  // of whoever runs the test.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
    zv::platform::set_env(v, home.path().c_str());
  }
  testing::FakeShell shell;
  std::map<std::string, Module> modules;
  modules["zv-a"].path = "/nonexistent/zv-a";
  modules["zv-b"].path = "/nonexistent/zv-b";
  // Marked as running although no process exists, so that its menu event takes the stopping
  // branch.
  modules["zv-b"].run_state = true;
  auto manager = idle_manager(modules);
  const std::string url = "http://localhost:5600/";
  EXPECT_EQ(on_mini_menu_event(shell, "open", url, manager), MiniMenuResult::kContinue);
  EXPECT_TRUE(shell.called("open url http://localhost:5600/"));
  on_mini_menu_event(shell, "config_folder", url, manager);
  on_mini_menu_event(shell, "log_folder", url, manager);
  EXPECT_TRUE(shell.called("open path " + (home.path() / "zorvek" / "zv-desktop").string()));
  EXPECT_TRUE(
      shell.called("open path " + (home.path() / "zorvek" / "Logs" / "zv-desktop").string()));
  // Not module ids: the submenu's own id, a look-alike, an unknown id.
  size_t before = shell.calls().size();
  // The prefix is matched exactly: "Module:zv-a" differs in case and "module" lacks the colon, so
  // neither reaches a module.
  for (const char* id : {"modules", "Module:zv-a", "module", "other"}) {
    EXPECT_EQ(on_mini_menu_event(shell, id, url, manager), MiniMenuResult::kContinue);
  }
  // An unchanged count shows that none of these ids made the shell do anything.
  EXPECT_EQ(shell.calls().size(), before);
  {
    // The braces release the mutex before the next menu events, which work on the same manager.
    std::lock_guard lock(manager->mutex());
    EXPECT_FALSE(manager->state().modules["zv-a"].run_state.has_value());
  }
  // "module:" with nothing after it names no module: nothing changes.
  on_mini_menu_event(shell, "module:", url, manager);
  // A running module is asked to stop; quit stops everything and asks the loop to end.
  on_mini_menu_event(shell, "module:zv-b", url, manager);
  EXPECT_EQ(on_mini_menu_event(shell, "quit", url, manager), MiniMenuResult::kQuit);
  std::lock_guard lock(manager->mutex());
  // Quit marks the whole manager as stopping, besides returning kQuit to the caller.
  EXPECT_TRUE(manager->state().stopping);
}

TEST(MiniLoop, SnapshotsBeforeTheTrayOnlyUpdateTheCopyThenRebuildTheWholeMenu) {
  testing::FakeShell shell;
  auto manager = idle_manager({});
  MiniLoop loop(shell, "testing", "http://localhost:5666/", manager, {{"zv-a", std::nullopt}},
                true);
  // Arrives before start(), so it replaces the constructor's zv-a in the copy without any call to
  // the shell.
  loop.on_update(std::make_shared<const ModuleStates>(ModuleStates{{"zv-b", true}}));
  EXPECT_FALSE(shell.called("create tray"));
  EXPECT_EQ(loop.module_states(), (ModuleStates{{"zv-b", true}}));
  loop.start();
  loop.start();  // a second start builds nothing
  auto calls = shell.calls();
  // Exactly two calls, tray and then welcome, show that the second start() neither built nor
  // announced anything.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "create tray Zorvek (testing)");
  EXPECT_EQ(calls[1],
            "notify Zv-Desktop: Welcome to Zv-Desktop! Use the tray icon to open the dashboard.");
  // The menu lists zv-b, which proves that start() used the updated copy and not the first
  // snapshot.
  EXPECT_EQ(shell.menu[2].items, (std::vector<MenuItem>{check_item("module:zv-b", "zv-b", true)}));
  EXPECT_EQ(shell.tray_icon.width, 32);

  loop.on_update(std::make_shared<const ModuleStates>(ModuleStates{{"zv-b", false}}));
  // The existing tray gets a new menu; no second tray is created.
  EXPECT_EQ(shell.calls().back(), "set tray menu tray-1");
  EXPECT_EQ(shell.menu[2].items, (std::vector<MenuItem>{check_item("module:zv-b", "zv-b", false)}));
  // A null pointer, not an empty map: the loop has to take it as no modules instead of
  // dereferencing it.
  loop.on_update(std::shared_ptr<const ModuleStates>());
  EXPECT_TRUE(shell.menu[2].items.empty());
  loop.on_update(module_message::Notification{"T", "M"});
  EXPECT_EQ(shell.calls().back(), "notify T: M");
  loop.on_menu("quit");
  EXPECT_EQ(shell.calls().back(), "exit 0");
}

TEST(MiniLoop, NoWelcomeAfterTheFirstRunAndAServerFailureEndsWithOne) {
  testing::FakeShell shell;
  auto manager = idle_manager({});
  // The last argument says this is not a first run, so start() makes a single call, for the tray.
  MiniLoop loop(shell, "default", "http://localhost:5600/", manager, {}, false);
  loop.start();
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create tray Zorvek"}));
  loop.on_server_failed("address in use");
  auto calls = shell.calls();
  EXPECT_EQ(calls[1], "notify Zorvek Error: Server failed: address in use");
  // The notification comes before the exit, as nothing posted later is sure to be shown once the
  // loop is ending.
  EXPECT_EQ(calls[2], "exit 1");
  // Can be taken here only because on_server_failed released it before returning.
  std::lock_guard lock(manager->mutex());
  EXPECT_TRUE(manager->state().stopping);
}

TEST(MiniLoop, ThePumpForwardsUpdatesInOrderUntilTheChannelEnds) {
  testing::FakeShell shell;
  auto manager = idle_manager({});
  auto loop = std::make_shared<MiniLoop>(shell, "default", "u", manager, ModuleStates{}, false);
  auto channel = zv::platform::make_channel<MiniUpdate>();
  MiniReceiver receiver = std::move(channel.second);
  {
    // This object owns the only sender, so the end of the block closes the channel. Left open, it
    // would keep the pump waiting in recv() and the join below would never return.
    auto ui = mini_ui(std::move(channel.first));
    ui->notification("T", "M");
    ui->module_recovered("zv-a");
    // The text has a Windows line ending, and the expected notification shows that the carriage
    // return is cut off along with the second line.
    ui->module_alert("zv-a", "Stopped unexpectedly.\r\nAutomatic retry 1 of 3", false);
    ui->modules_changed({{"zv-a", true}});
  }
  std::thread pump([&] { mini_pump_thread(std::move(receiver), shell, loop); });
  pump.join();  // ends once every sender is gone
  // The pump only posts; the updates reach the loop here, on the test's own thread and after the
  // pump has ended.
  shell.run_posted();
  // Four updates give three calls: the snapshot changes the stored states alone, because start()
  // was never called and there is no tray to refresh.
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"notify T: M", "notify Zorvek: zv-a: running again",
                                      "notify Zorvek: zv-a: Stopped unexpectedly."}));
  EXPECT_EQ(loop->module_states(), (ModuleStates{{"zv-a", true}}));
}

}  // namespace
}  // namespace zv::desktop
