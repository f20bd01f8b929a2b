// The person's settings of zv-desktop: one TOML file, config.toml, in the profile's configuration
// folder. A missing file is written with the defaults (and marks the first run); a malformed one is
// left as it is and the defaults are used in its place. The loaded value never changes while the
// program runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

// One entry of autostart.modules: a bare module name, or a name with one argument string.
struct ModuleEntryFull {
  std::string name;
  std::string args;
  bool operator==(const ModuleEntryFull&) const = default;
};
using ModuleEntry = std::variant<std::string, ModuleEntryFull>;

struct AutostartConfig {
  bool enabled = true;
  bool minimized = true;
  std::vector<ModuleEntry> modules{std::string("zv-watcher-afk"), std::string("zv-watcher-window"),
                                   ModuleEntryFull{"zv-sync", "daemon"}};
  bool operator==(const AutostartConfig&) const = default;
};

struct UpdatesConfig {
  bool auto_download = true;
  bool operator==(const UpdatesConfig&) const = default;
};

struct UserConfig {
  UserConfig();  // the defaults; discovery paths come from default_discovery_paths()

  uint16_t port = 5600;
  std::vector<std::string> discovery_paths;
  AutostartConfig autostart;
  std::map<std::string, std::string> module_args;
  UpdatesConfig updates;
  bool operator==(const UserConfig&) const = default;
};

// Reads a whole configuration text. The error is the reader's description of what is wrong.
std::expected<UserConfig, DesktopError> parse_user_config(const std::string& text);

// The exact text the program writes for `config`.
std::string user_config_text(const UserConfig& config);

// Writes `config` to `path` in one write, replacing the file. Creates no folders.
std::expected<void, std::error_code> write_config_file(const UserConfig& config,
                                                       const std::filesystem::path& path);

// The loaded configuration (loaded on first use from config_file_path()); whether that load found
// no file and wrote the defaults; and whether it found the file malformed and took the defaults in
// its place (the windowed mode tells the person). Each loads the configuration when needed.
const UserConfig& user_config();
bool first_run();
bool user_config_malformed();

}  // namespace zv::desktop
