/*
 * Checks the layout of the full tray menu and the rule for rebuilding it. The first test pins
 * positions and item ids; the second walks one cache through a series of state changes, calling
 * built() after each rebuild as the real caller does.
 */
#include "desktop/windowed/tray_menu.h"

#include <gtest/gtest.h>

namespace zv::desktop {
namespace {

TEST(TrayMenu, ModulesWithAStateFirstThenTheOthers) {
  // zv-a sorts first by name but has no state, so it must come last, as a plain item. zv-c is
  // false, which still earns it a check item.
  ModuleStates states{{"zv-a", std::nullopt}, {"zv-b", true}, {"zv-c", false}, {"zv-d", true}};
  Menu menu = module_tray_menu(states, check_item("autostart", "Start at login", true));
  ASSERT_EQ(menu.size(), 9u);
  EXPECT_EQ(menu[0], plain_item("open", "Open Dashboard"));
  EXPECT_EQ(menu[1].kind, MenuItem::Kind::kSeparator);
  EXPECT_EQ(menu[2].text, "Modules");
  EXPECT_EQ(menu[2].items, (std::vector<MenuItem>{
                               check_item("zv-b", "zv-b", true), check_item("zv-c", "zv-c", false),
                               check_item("zv-d", "zv-d", true), plain_item("zv-a", "zv-a")}));
  EXPECT_EQ(menu[4].id, "autostart");
  EXPECT_EQ(menu[5], plain_item("config_folder", "Open config folder"));
  EXPECT_EQ(menu[6], plain_item("log_folder", "Open log folder"));
  EXPECT_EQ(menu[8], plain_item("quit", "Quit Zorvek"));
  // Without modules the submenu keeps its place at index 2 and is merely empty.
  EXPECT_TRUE(
      module_tray_menu({}, check_item("autostart", "Start at login", false))[2].items.empty());
}

TEST(TrayMenu, RebuiltWhenAModuleFirstGetsAStateElseOnlySynced) {
  TrayMenuCache cache;
  ModuleStates states{{"zv-a", std::nullopt}, {"zv-b", std::nullopt}};
  EXPECT_TRUE(cache.needs_rebuild(states));
  cache.built(states);
  EXPECT_FALSE(cache.needs_rebuild(states));
  states["zv-a"] = true;
  EXPECT_TRUE(cache.needs_rebuild(states));
  cache.built(states);
  EXPECT_TRUE(cache.has_item("zv-a"));
  EXPECT_FALSE(cache.has_item("zv-b"));
  // Going from true to false changes the check mark, not which modules have one.
  states["zv-a"] = false;
  EXPECT_FALSE(cache.needs_rebuild(states));
}

}  // namespace
}  // namespace zv::desktop
