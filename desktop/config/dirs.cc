/*
 * Builds the paths of one instance by joining a platform base folder, the folder name of the
 * active profile and a fixed tail. The profile is read from the environment on each call, so it
 * has to be published there before the first path is asked for. An unknown base folder is fatal
 * for the log and the configuration, while the cache and data paths fall back to the current
 * directory.
 */
#include "desktop/config/dirs.h"

#include <optional>
#include <system_error>

#include "desktop/config/cli.h"
#include "platform/folders.h"
#include "platform/panic.h"
#include "platform/utf8.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

// An existing folder is no error for create_directories, so repeated calls do no harm.
void create_or_die(const fs::path& folder, const char* message) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) zv::platform::fatal_error(std::string(message) + ": " + ec.message());
}

}  // namespace

std::string app_dir_name() {
  std::string profile = current_profile();
  if (profile == "default" || profile == "testing") return "zorvek";
  return "zorvek-" + profile;
}

// Unlike app_dir_name, this gives "testing" a name of its own, "zv-desktop-testing"; only
// "default" goes without a suffix.
std::string autostart_app_name(const std::string& profile) {
  return profile == "default" ? "zv-desktop" : "zv-desktop-" + profile;
}

fs::path log_file_path() {
  std::optional<fs::path> base = zv::platform::cache_base_dir();
  if (!base) zv::platform::fatal_error("Failed to get log dir");
  fs::path folder = *base / app_dir_name() / "Logs" / "zv-desktop";
  create_or_die(folder, "Unable to create log dir");
  return folder / "zv-desktop.log";
}

fs::path config_file_path() {
  std::optional<fs::path> base = zv::platform::config_base_dir();
  if (!base) zv::platform::fatal_error("Failed to get config dir");
  fs::path folder = *base / app_dir_name() / "zv-desktop";
  create_or_die(folder, "Unable to create config dir");
  return folder / "config.toml";
}

fs::path desktop_cache_dir() {
  std::optional<fs::path> base = zv::platform::cache_base_dir();
  // Whoever writes here must create the folder first. Without a base the path is relative, for
  // example "./zorvek/zv-desktop".
  return (base ? *base : fs::path(".")) / app_dir_name() / "zv-desktop";
}

fs::path desktop_data_dir() {
  std::optional<fs::path> base = zv::platform::data_base_dir();
  if (!base) return ".";
  fs::path folder = *base / app_dir_name() / "zv-desktop";
  create_or_die(folder, "Unable to create data dir");
  return folder;
}

std::vector<std::string> default_discovery_paths() {
  // Per-user module folders: one for hand-placed modules, and the two install folders of the
  // desktop program's own packages.
  std::optional<fs::path> home = zv::platform::home_dir();
  if (!home) return {};
  std::string h = home->string();
  if (!zv::platform::is_valid_utf8(h)) return {};  // the configuration file is UTF-8 text
  // The folders are neither created nor checked for existence here.
  return {h + "/zv-modules", h + "/.local/lib/Zorvek-Desktop", h + "/.local/lib/Zorvek"};
}

}  // namespace zv::desktop
