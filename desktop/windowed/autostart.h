// Start at login. Two records must agree: the system's registration (an autostart entry, kept by
// an AutostartRegistry) and the key `enabled` of the table [autostart] in config.toml. A change
// flips the registration, rewrites that one line of the file with the smallest possible change,
// and undoes the registration when the file cannot be written. At every windowed start the
// registration is made to follow the file.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/config/desktop_error.h"
#include "desktop/config/user_config.h"
#include "desktop/shell/shell.h"

namespace zv::desktop {

// The system's registration of this program and profile; each request may fail with a text.
class AutostartRegistry {
 public:
  virtual ~AutostartRegistry() = default;
  virtual std::expected<bool, DesktopError> is_enabled() = 0;
  virtual std::expected<void, DesktopError> enable() = 0;
  virtual std::expected<void, DesktopError> disable() = 0;
};

// None for the default profile, else "--profile" and the profile.
std::vector<std::string> autostart_launch_args(const std::string& profile);

// The XDG autostart entry of `profile`, starting the running program.
std::unique_ptr<AutostartRegistry> xdg_autostart_registry(const std::string& profile);

// Rewrites the first `enabled` line of [autostart] (or a dotted autostart.enabled outside it) to
// the wanted value, copying every other byte; the flag says whether a line was replaced.
std::pair<std::string, bool> patch_autostart_line(const std::string& text, bool enabled);

class StartAtLogin {
 public:
  // `shell` may be null (no tray: nothing to check). `loaded` is the configuration loaded at
  // start, used when the file has gone.
  StartAtLogin(AutostartRegistry& registry, Shell* shell, std::filesystem::path config_file,
               UserConfig loaded);

  std::expected<bool, DesktopError> read_autostart_state();
  std::expected<void, DesktopError> set_autostart_registration(bool enabled);
  // The whole change; the state now in force, or the text of what failed.
  std::expected<bool, DesktopError> set_autostart(bool enabled);
  void update_autostart_checkmark(bool checked);
  MenuItem create_autostart_menu_item();
  void toggle_autostart_from_tray();
  // Under a profile other than "default": removes the entry of the older naming scheme (the
  // default name) when its command line belongs to this profile.
  void remove_leftover_run_value(const std::string& profile);
  void sync_autostart_with_config();

 private:
  AutostartRegistry& registry_;
  Shell* shell_;
  std::filesystem::path config_file_;
  UserConfig loaded_;
  std::mutex config_lock_;  // serialises the file updates
  std::mutex item_lock_;
  bool has_item_ = false;
};

}  // namespace zv::desktop
