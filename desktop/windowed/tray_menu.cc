/*
 * Builds the tray menus as plain data and decides when the full one has to be built again. The
 * cache keeps two sets from the last build, all module names and the names with a state; a
 * difference in either asks for a new menu. The caller must report each build through built(), or
 * the comparison runs against an outdated menu.
 */
#include "desktop/windowed/tray_menu.h"

namespace zv::desktop {
namespace {

// False counts as a state too: with zv-a unset and zv-b false, the result is just zv-b.
std::set<std::string> known(const ModuleStates& states) {
  std::set<std::string> out;
  for (const auto& [name, state] : states) {
    if (state) out.insert(name);
  }
  return out;
}

}  // namespace

Menu first_tray_menu(MenuItem autostart_item) {
  return {plain_item("open", "Open Dashboard"), std::move(autostart_item),
          plain_item("quit", "Quit Zorvek")};
}

Menu module_tray_menu(const ModuleStates& states, MenuItem autostart_item) {
  return {plain_item("open", "Open Dashboard"),
          separator_item(),
          submenu_item("Modules", module_items(states, "")),
          separator_item(),
          std::move(autostart_item),
          plain_item("config_folder", "Open config folder"),
          plain_item("log_folder", "Open log folder"),
          separator_item(),
          plain_item("quit", "Quit Zorvek")};
}

bool TrayMenuCache::needs_rebuild(const ModuleStates& states) const {
  if (!names_) return true;
  std::set<std::string> names;
  for (const auto& [name, state] : states) names.insert(name);
  // A change from true to false alters neither set, so it needs only a new check mark.
  return names != *names_ || known(states) != checked_;
}

void TrayMenuCache::built(const ModuleStates& states) {
  // Starts from an empty set and also marks a menu as built when there are no modules at all, so
  // an empty list doesn't ask for a rebuild every time.
  names_.emplace();
  for (const auto& [name, state] : states) names_->insert(name);
  checked_ = known(states);
}

}  // namespace zv::desktop
