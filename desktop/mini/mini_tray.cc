/*
 * Builds the mini mode's tray menu and carries out its clicks. build_mini_menu turns a module
 * snapshot into menu data, both for the first tray and for each refresh, and on_mini_menu_event
 * maps the ids given there back to actions, so the ids in the two must agree. Opening things goes
 * through the Shell, module work through the shared manager state. A failed open or refresh is
 * logged, while a failure in create_mini_tray is fatal.
 */
#include "desktop/mini/mini_tray.h"

#include "desktop/config/dirs.h"
#include "desktop/mini/mini_tray_icon.h"
#include "platform/log.h"
#include "platform/panic.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib::mini"); }

// Used in both directions: "module:zv-sync" is built with it for the menu and cut back to
// "zv-sync" on a click.
constexpr std::string_view kModulePrefix = "module:";

void open_dashboard_in_browser(Shell& shell, const std::string& url) {
  if (auto opened = shell.open_url(url); !opened) {
    log()->warn("Failed to open dashboard: {}", opened.error().text());
  }
}

void open_folder(Shell& shell, const std::filesystem::path& path) {
  if (auto opened = shell.open_path(path); !opened) {
    log()->warn("Failed to open path {}: {}", path.string(), opened.error().text());
  }
}

}  // namespace

Menu build_mini_menu(const ModuleStates& states) {
  MenuItem submenu = submenu_item("Modules", module_items(states, kModulePrefix));
  // Has no colon, so it doesn't match kModulePrefix and an event with this id toggles nothing.
  submenu.id = "modules";
  return {plain_item("open", "Open Dashboard"),
          separator_item(),
          std::move(submenu),
          separator_item(),
          plain_item("config_folder", "Open config folder"),
          plain_item("log_folder", "Open log folder"),
          separator_item(),
          plain_item("quit", "Quit Zorvek")};
}

std::expected<RgbaImage, DesktopError> decode_tray_png(Shell& shell,
                                                       std::span<const unsigned char> png) {
  // The header's bit depth and colour type (IHDR follows the 8-byte signature).
  constexpr size_t kDepth = 8 + 8 + 8, kColourType = kDepth + 1;
  // The offsets come to 24 for the depth and 25 for the colour type, so 26 bytes must be there
  // before either is read.
  if (png.size() <= kColourType) return std::unexpected("the PNG is truncated");
  if (png[kDepth] != 8 || png[kColourType] != 6) {
    return std::unexpected("mini tray icon must be an 8-bit RGBA PNG");
  }
  auto image = shell.decode_png(png);
  if (!image) return image;
  // The signs are tested first because a negative size would wrap in the cast. Four bytes a pixel
  // means that a 32 by 32 icon must give exactly 4096.
  if (image->width <= 0 || image->height <= 0 ||
      image->rgba.size() != static_cast<size_t>(image->width) * image->height * 4) {
    return std::unexpected("the tray refuses the icon's pixels");
  }
  return image;
}

std::string create_mini_tray(Shell& shell, const ModuleStates& states, const std::string& profile) {
  Menu menu = build_mini_menu(states);
  auto icon = decode_tray_png(shell, mini_tray_icon_png());
  if (!icon) zv::platform::fatal_error("Failed to load mini tray icon: " + icon.error().text());
  auto tray = shell.create_tray(tray_tooltip(profile), *icon, menu);
  if (!tray) zv::platform::fatal_error("Failed to create mini tray: " + tray.error().text());
  return *tray;
}

void refresh_mini_menu(Shell& shell, const std::string& tray_id, const ModuleStates& states) {
  if (auto set = shell.set_tray_menu(tray_id, build_mini_menu(states)); !set) {
    log()->error("Failed to update mini tray menu: {}", set.error().text());
  }
}

MiniMenuResult on_mini_menu_event(Shell& shell, const std::string& id,
                                  const std::string& dashboard_url,
                                  const std::shared_ptr<SharedManagerState>& manager) {
  if (id == "open") {
    open_dashboard_in_browser(shell, dashboard_url);
  } else if (id == "quit") {
    // stop_all_modules works on the locked state; it sends the signals and doesn't wait for the
    // modules to end.
    std::lock_guard lock(manager->mutex());
    stop_all_modules(manager->state());
    return MiniMenuResult::kQuit;
  } else if (id == "log_folder") {
    open_folder(shell, log_file_path().parent_path());
  } else if (id == "config_folder") {
    open_folder(shell, config_file_path().parent_path());
  } else if (id.size() >= kModulePrefix.size() && id.starts_with(kModulePrefix)) {
    toggle_module(manager, id.substr(kModulePrefix.size()));
  }
  return MiniMenuResult::kContinue;
}

}  // namespace zv::desktop
