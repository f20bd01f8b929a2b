// The profile and the folders of the sync program. The profile is stored once per process; the
// folders follow it: the local server's configuration file (the server's own rules, including the
// older testing layout), this program's configuration folder, the data folder that holds the last
// report, the log folder, and the sync folder that the devices share.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_folders.h"
#include "sync/sync_error.h"

namespace zv::sync {

// "--profile" when not empty, else ZV_PROFILE when not empty, else "testing" for --testing, else
// "default". Never fails, never changes the text.
std::string resolve_sync_profile(const std::optional<std::string>& profile_opt, bool testing,
                                 const std::optional<std::string>& env_profile);
// Succeeds for an acceptable name, else fails with the message of the first rule it breaks.
std::expected<void, SyncError> check_profile_name(std::string_view name);

// Stores the process-wide profile once. A second call with another name is fatal (exit 101).
void set_profile(std::string_view profile);
// The stored profile, or "default".
std::string get_profile();

// Base folders: configuration, data, cache. The product folder rules are those of all programs
// (platform/profile_folders.h).
struct BaseFolders {
  std::filesystem::path config, data, cache;
};
using platform::has_testing_files;
bool uses_legacy_testing_layout(std::string_view profile, const BaseFolders& bases);
bool is_legacy_testing(std::string_view profile);
// "zorvek" or "zorvek-<profile>".
std::string profile_folder_name(std::string_view profile);
std::string current_profile_folder_name();
std::string config_file_name(std::string_view profile);

// The server data folder of the profile and the log folder of `program`, created; none when the
// known folder is unknown. A folder that cannot be created is fatal.
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> log_dir(std::string_view program);

// ZV_SYNC_DIR when set and not empty, else ~/ZorvekSync ("Unable to read home_dir").
std::expected<std::filesystem::path, SyncError> get_sync_dir();
// The configuration folder of zv-sync ("Unable to read user config dir").
std::expected<std::filesystem::path, SyncError> sync_config_dir();
std::expected<std::filesystem::path, SyncError> ensure_sync_config_dir();
// The local server's configuration file of the current profile ("testing" in place of "default"
// with `testing`), or nothing when no configuration folder is known.
std::optional<std::filesystem::path> server_config_path(bool testing);

}  // namespace zv::sync
