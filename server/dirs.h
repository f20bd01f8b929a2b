// Where the server keeps its files for each profile. The server folder is a base folder, then
// the product folder of the profile (platform/profile_folders.h), then "zv-server-core":
// configuration under the config base, the database and the device id under the data base.
// Under the older testing layout the files are "config-testing.toml" and "sqlite-testing.db" in
// the "zorvek" folders.
// Folders are created on demand, each missing one private to the user (mode 0700).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"
#include "platform/profile_folders.h"
#include "server/server_error.h"

namespace zv::server {

// The three base folders the legacy rule looks at, in its order.
using BaseDirs = platform::BaseFolders;

// The bases of this user (platform known folders).
BaseDirs system_base_dirs();

// A failed folder operation: `summary` and `detail` are empty when the base folder cannot be
// determined; otherwise the fixed text ("Unable to create config dir", "Unable to create data
// dir", "Invalid profile name") and the description of the error.
struct DirsError {
  std::string summary;
  std::string detail;
  // "summary: detail", or "" when the base folder is unknown.
  std::string text() const { return summary.empty() ? "" : summary + ": " + detail; }
};

using platform::has_testing_files;
using platform::profile_folder_name;
using platform::uses_legacy_testing_layout;
bool uses_legacy_testing_layout(std::string_view profile);

using platform::create_private_dirs;

// The server folder of `profile` under the config (or data) base of `bases`, created if missing.
std::expected<std::filesystem::path, DirsError> server_config_dir(std::string_view profile,
                                                                  const BaseDirs& bases);
std::expected<std::filesystem::path, DirsError> server_data_dir(std::string_view profile,
                                                                const BaseDirs& bases);

// The data folder of the profile in the process's profile cell.
std::expected<std::filesystem::path, DirsError> data_dir();

// The database file for `profile` (not the cell), its folder created.
std::expected<std::filesystem::path, DirsError> db_path(std::string_view profile,
                                                        const BaseDirs& bases);
std::expected<std::filesystem::path, DirsError> db_path(std::string_view profile);

}  // namespace zv::server
