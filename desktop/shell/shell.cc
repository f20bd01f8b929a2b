#include "desktop/startup/shell.h"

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

}  // namespace zv::desktop
