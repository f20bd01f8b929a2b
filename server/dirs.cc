/*
 * Builds the server's folders and file paths for a profile. The public functions choose a base and
 * an error text, and server_dir does the shared work of checking, naming and creating. The
 * overloads without bases use those of the current user.
 */
#include "server/dirs.h"

#include <system_error>

#include "datastore/datastore_error.h"
#include "platform/folders.h"
#include "server/profile.h"

namespace zv::server {
namespace fs = std::filesystem;
namespace {

std::expected<fs::path, DirsError> server_dir(std::string_view profile,
                                              const std::optional<fs::path>& base,
                                              const BaseDirs& bases, std::string_view fail_text) {
  // The empty error marks an unknown base folder, and its text() is "".
  if (!base) return std::unexpected(DirsError{});
  // The name becomes part of a path, so it is checked before any folder is made.
  if (!is_safe_profile_name(profile)) {
    return std::unexpected(DirsError{"Invalid profile name", datastore::debug_quote(profile)});
  }
  fs::path folder = *base / profile_folder_name(profile, bases) / "zv-server-core";
  auto made = create_private_dirs(folder);
  if (!made) return std::unexpected(DirsError{std::string(fail_text), made.error().text()});
  return folder;
}

}  // namespace

BaseDirs system_base_dirs() { return platform::user_base_folders(); }

bool uses_legacy_testing_layout(std::string_view profile) {
  return uses_legacy_testing_layout(profile, system_base_dirs());
}

std::expected<fs::path, DirsError> server_config_dir(std::string_view profile,
                                                     const BaseDirs& bases) {
  return server_dir(profile, bases.config, bases, "Unable to create config dir");
}

std::expected<fs::path, DirsError> server_data_dir(std::string_view profile,
                                                   const BaseDirs& bases) {
  return server_dir(profile, bases.data, bases, "Unable to create data dir");
}

// Follows the profile cell, so the profile must be set before this is called.
std::expected<fs::path, DirsError> data_dir() {
  return server_data_dir(get_profile(), system_base_dirs());
}

std::expected<fs::path, DirsError> db_path(std::string_view profile, const BaseDirs& bases) {
  auto folder = server_data_dir(profile, bases);
  if (!folder) return std::unexpected(folder.error());
  // server_data_dir has already created the folder by now. That does not change the answer: a new
  // "zorvek-testing" folder rules the legacy layout out, and a legacy profile only gets folders
  // under "zorvek".
  bool legacy = uses_legacy_testing_layout(profile, bases);
  return *folder / (legacy ? "sqlite-testing.db" : "sqlite.db");
}

std::expected<fs::path, DirsError> db_path(std::string_view profile) {
  return db_path(profile, system_base_dirs());
}

}  // namespace zv::server
