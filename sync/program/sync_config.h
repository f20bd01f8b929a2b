// The sync program's own configuration file, config.toml in its configuration folder. Its one
// setting is `daemon`.`pull`: whether the daemon also imports the peers' databases on every pass.
// A new file gets the default text; an existing one is never rewritten, however it reads.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "sync/sync_error.h"

namespace zv::sync {

struct DaemonConfig {
  bool pull = false;
};
struct SyncConfig {
  DaemonConfig daemon;
};

inline constexpr std::string_view kDefaultSyncConfigText =
    "# zv-sync config\n[daemon]\npull = false   # default; set true to import peers from the sync "
    "folder every pass\n";

// Reads the TOML text. An error names the fault with its line and column; a type error also names
// the key path ("daemon.pull").
std::expected<SyncConfig, SyncError> parse_sync_config(std::string_view text);
// Creates `folder`, writes the default file when no regular file stands there, then reads it.
// Gives the configuration and the file's path.
std::expected<std::pair<SyncConfig, std::filesystem::path>, SyncError> load_sync_config(
    const std::filesystem::path& folder);
// ensure_sync_config_dir, then load_sync_config.
std::expected<std::pair<SyncConfig, std::filesystem::path>, SyncError> read_user_config();

}  // namespace zv::sync
