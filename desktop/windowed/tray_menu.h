// The tray menus of the windowed mode as data: the first menu the set-up builds, and the full menu
// the module manager builds from the modules' states. The full menu is rebuilt when the set of
// modules changes or a module first gets a state (so it shows its check mark); otherwise only the
// check marks are synced.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "desktop/modules/manager.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

// Open Dashboard, the start-at-login item, Quit Zorvek.
Menu first_tray_menu(MenuItem autostart_item);

// Open Dashboard; separator; "Modules" (check items for modules with a state, then plain items for
// those never started, each in name order); separator; the start-at-login item; Open config
// folder; Open log folder; separator; Quit Zorvek.
Menu module_tray_menu(const ModuleStates& states, MenuItem autostart_item);

// Remembers what the current menu was built from.
class TrayMenuCache {
 public:
  // True when `states` needs a new menu: no menu yet, other module names, or another set of
  // modules with a state.
  bool needs_rebuild(const ModuleStates& states) const;
  void built(const ModuleStates& states);
  // The modules that have a check item in the current menu.
  bool has_item(const std::string& name) const { return checked_.count(name) > 0; }

 private:
  std::optional<std::set<std::string>> names_;
  std::set<std::string> checked_;
};

}  // namespace zv::desktop
