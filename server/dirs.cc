#include "server/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "datastore/datastore_error.h"
#include "platform/folders.h"
#include "server/profile.h"

namespace zv::server {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTestingMarkers[] = {
    "peewee-sqlite-testing", "sqlite-testing", "settings-testing", "config-testing",
    "-testing.db",           "-testing.toml",  "-testing.json",    "_testing_",
};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Lower-cases ASCII letters; file names in the markers are ASCII, so other characters only need
// to stay different from them.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::expected<fs::path, DirsError> server_dir(std::string_view profile,
                                              const std::optional<fs::path>& base,
                                              const BaseDirs& bases, std::string_view fail_text) {
  if (!base) return std::unexpected(DirsError{});
  if (!is_safe_profile_name(profile)) {
    return std::unexpected(DirsError{"Invalid profile name", datastore::debug_quote(profile)});
  }
  fs::path folder = *base / profile_folder_name(profile, bases) / "zv-server-core";
  auto made = create_private_dirs(folder);
  if (!made) return std::unexpected(DirsError{std::string(fail_text), made.error().message});
  return folder;
}

}  // namespace

BaseDirs system_base_dirs() {
  return {platform::config_base_dir(), platform::data_base_dir(), platform::cache_base_dir()};
}

bool has_testing_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    // The entry's own type: links are skipped whatever they point to.
    fs::file_status st = it->symlink_status(type_ec);
    if (type_ec || st.type() != fs::file_type::regular) continue;
    std::string name = ascii_lower(it->path().filename().string());
    for (std::string_view marker : kTestingMarkers) {
      if (name.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

bool uses_legacy_testing_layout(std::string_view profile, const BaseDirs& bases) {
  if (profile != "testing") return false;
  const std::optional<fs::path>* all[] = {&bases.config, &bases.data, &bases.cache};
  for (const auto* base : all) {
    if (*base && is_dir(**base / "zorvek-testing")) return false;
  }
  for (const auto* base : all) {
    if (!*base) continue;
    fs::path product = **base / "zorvek";
    if (!is_dir(product)) continue;
    if (has_testing_files(product)) return true;
    std::error_code ec;
    fs::directory_iterator it(product, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_dir(it->path()) && has_testing_files(it->path())) return true;
    }
  }
  return false;
}

bool uses_legacy_testing_layout(std::string_view profile) {
  return uses_legacy_testing_layout(profile, system_base_dirs());
}

std::string profile_folder_name(std::string_view profile, const BaseDirs& bases) {
  if (profile == "default" || profile.empty()) return "zorvek";
  if (profile == "testing" && uses_legacy_testing_layout(profile, bases)) return "zorvek";
  return "zorvek-" + std::string(profile);
}

std::expected<void, ServerError> create_private_dirs(const fs::path& folder) {
  fs::path current;
  for (const fs::path& part : folder) {
    current /= part;
    if (part.empty() || part == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST && is_dir(current)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return std::unexpected(current.string() + ": " + std::strerror(err));
  }
  return {};
}

std::expected<fs::path, DirsError> server_config_dir(std::string_view profile,
                                                     const BaseDirs& bases) {
  return server_dir(profile, bases.config, bases, "Unable to create config dir");
}

std::expected<fs::path, DirsError> server_data_dir(std::string_view profile,
                                                   const BaseDirs& bases) {
  return server_dir(profile, bases.data, bases, "Unable to create data dir");
}

std::expected<fs::path, DirsError> config_dir() {
  return server_config_dir(get_profile(), system_base_dirs());
}

std::expected<fs::path, DirsError> data_dir() {
  return server_data_dir(get_profile(), system_base_dirs());
}

std::expected<fs::path, DirsError> db_path(std::string_view profile, const BaseDirs& bases) {
  auto folder = server_data_dir(profile, bases);
  if (!folder) return std::unexpected(folder.error());
  bool legacy = uses_legacy_testing_layout(profile, bases);
  return *folder / (legacy ? "sqlite-testing.db" : "sqlite.db");
}

std::expected<fs::path, DirsError> db_path(std::string_view profile) {
  return db_path(profile, system_base_dirs());
}

}  // namespace zv::server
