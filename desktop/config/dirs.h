// The folders of zv-desktop, per profile: the log file under the local cache folder, the user
// configuration and the small runtime files under the configuration folder. Nothing is cached:
// every call looks the folder up again and creates it when missing (ending the process when it
// cannot).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zv::desktop {

// "zorvek" for the default and testing profiles, "zorvek-<profile>" for any other.
std::string app_dir_name();

// The program's name under a profile, as its start-at-login entry and its tray icon carry it:
// "zv-desktop" for the default profile, else "zv-desktop-<profile>".
std::string autostart_app_name(const std::string& profile);

// <cache>/<app>/Logs/zv-desktop/zv-desktop.log; creates the folder.
std::filesystem::path log_file_path();

// <config>/<app>/zv-desktop/config.toml; creates the folder, not the file.
std::filesystem::path config_file_path();

// <cache>/<app>/zv-desktop, "." in place of the cache folder when it is unknown; not created.
// The instance lock and socket, and the tray icon's folder, live there.
std::filesystem::path desktop_cache_dir();

// <data>/<app>/zv-desktop; creates it. "." when the data folder is unknown.
std::filesystem::path desktop_data_dir();

// The per-user folders searched for module programs by default; empty without a home folder or
// when its path is not UTF-8 text.
std::vector<std::string> default_discovery_paths();

}  // namespace zv::desktop
