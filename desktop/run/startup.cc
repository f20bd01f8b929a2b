/*
 * Settles the port to serve on, builds the dashboard's address, warns about ports likely to
 * surprise, locks the data folder and finds the dashboard's files. The functions share no state;
 * the caller passes the port that the first one chose on to the others. What must stop the start
 * comes back as an error text, while the port warnings are only logged.
 */
#include "desktop/run/startup.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/percent_encode.h"

namespace zv::desktop {

uint16_t effective_port(const CliArgs& args, uint16_t configured_port) {
  if (args.port) return *args.port;
  if (args.testing) return 5666;
  return configured_port;
}

std::string dashboard_url(uint16_t port, const std::optional<std::string>& token) {
  std::string url = "http://localhost:" + std::to_string(port) + "/";
  if (!token || token->empty()) return url;
  // Encoding keeps characters such as "&" or "#" in a token from ending the query value early; "a
  // b" becomes "a+b".
  return url + "?token=" + zv::platform::form_encode(*token);
}

void warn_profile_port(std::string_view profile, uint16_t port) {
  auto log = zv::platform::logger("zv_desktop_lib");
  if (profile == "testing") {
    log->info("Running in testing mode (port {})", port);
  } else if (profile != "default") {
    log->info("Running with profile '{}' (port {})", profile, port);
  }
  // Comes in addition to the line above: "work" on 5600 logs both, on 5700 only the first.
  if (port == 5600 && profile != "default" && profile != "testing") {
    log->warn(
        "profile '{}' is using port 5600; set `port` in its config or pass --port so it can run "
        "alongside the default instance",
        profile);
  }
}

void warn_server_config_port(const zv::server::ZVConfig& config, std::string_view profile,
                             uint16_t port) {
  // port_in_file tells a port written in the file from a mere default, which is not worth a
  // warning. The call has to come before the caller overwrites config.port with the served port,
  // or the two would always be equal.
  if (!config.port_in_file || config.port == port) return;
  auto file = zv::server::config_file_path(profile);
  zv::platform::logger("zv_desktop_lib")
      ->warn(
          "{} sets port {}, but zv-desktop serves on port {} (its --port, the testing profile or "
          "its own config.toml decide) and does not read that file's port. A zv-sync started by "
          "hand follows the file and will not reach this server: set port = {} there, or give "
          "that zv-sync --port {}.",
          file ? file->string() : std::string("The server configuration file"), config.port, port,
          port, port);
}

std::expected<zv::platform::FileLock, DesktopError> lock_data_folder(
    const std::filesystem::path& db_path) {
  const std::filesystem::path folder = db_path.parent_path();
  auto lock = zv::platform::try_lock_file(folder / "zv-desktop.lock");
  if (lock) return std::move(*lock);
  // This error means that the lock is held elsewhere, which the user can resolve; other errors,
  // such as a folder that cannot be written, get the system's own text below.
  if (lock.error() == std::errc::resource_unavailable_try_again) {
    return std::unexpected("Error: another zv-desktop is already using the data folder " +
                           folder.string() +
                           ". Stop the other instance, or start this one with --profile <name> "
                           "--port <port> to give it a data folder and a port of its own (or set "
                           "`port` in that profile's zv-desktop config.toml in place of --port).");
  }
  return std::unexpected("Error: cannot lock the data folder " + folder.string() + ": " +
                         lock.error().message());
}

std::expected<std::optional<std::string>, DesktopError> webui_asset_path() {
  auto log = zv::platform::logger("zv_desktop_lib");
  auto webui = zv::platform::env_text("ZV_WEBUI_DIR");
  if (!webui) {
    log->info("Using bundled assets");
    // Success with an empty optional, not an error: the caller then leaves the asset path unset.
    return std::optional<std::string>();
  }
  // With an error code, exists() does not throw; a path that cannot be examined returns false and
  // is reported as missing.
  std::error_code missing;
  if (!std::filesystem::exists(*webui, missing)) {
    return std::unexpected("Path set via env var ZV_WEBUI_DIR does not exist");
  }
  log->info("Using webui path: {}", *webui);
  return std::optional<std::string>(*webui);
}

}  // namespace zv::desktop
