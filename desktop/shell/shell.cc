/*
 * Builds the menu entries and tooltip text for the tray as plain values, without touching a
 * display. Separators and submenus get an empty id.
 */
#include "desktop/shell/shell.h"

namespace zv::desktop {

MenuItem plain_item(std::string id, std::string text) {
  return {MenuItem::Kind::kPlain, std::move(id), std::move(text), false, {}};
}

MenuItem check_item(std::string id, std::string text, bool checked) {
  return {MenuItem::Kind::kCheck, std::move(id), std::move(text), checked, {}};
}

MenuItem separator_item() { return {MenuItem::Kind::kSeparator, "", "", false, {}}; }

MenuItem submenu_item(std::string text, std::vector<MenuItem> items) {
  return {MenuItem::Kind::kSubmenu, "", std::move(text), false, std::move(items)};
}

// Two passes put modules with a run state first, each group in the map's name order. With a unset,
// b true and c false, the result is b checked, c unchecked, then a as a plain item.
std::vector<MenuItem> module_items(const std::map<std::string, std::optional<bool>>& states,
                                   std::string_view id_prefix) {
  std::vector<MenuItem> items;
  for (const auto& [name, state] : states) {
    if (state) items.push_back(check_item(std::string(id_prefix) + name, name, *state));
  }
  for (const auto& [name, state] : states) {
    if (!state) items.push_back(plain_item(std::string(id_prefix) + name, name));
  }
  return items;
}

std::string tray_tooltip(const std::string& profile) {
  return profile == "default" ? "Zorvek" : "Zorvek (" + profile + ")";
}

}  // namespace zv::desktop
