/*
 * Picks the product folder name of a profile by looking at what is on disk. profile_folder_name
 * asks uses_legacy_testing_layout for the testing profile alone, and that scans the bases with
 * has_testing_files. Nothing is cached, so the answer can change once a new folder is created.
 */
#include "platform/profile_folders.h"

#include <system_error>

#include "platform/ascii_case.h"
#include "platform/folders.h"

namespace zv::platform {
namespace fs = std::filesystem;
namespace {

// Matched anywhere in a lower-cased name, so entries must be lower case: "My-Testing.DB" becomes
// "my-testing.db" and contains "-testing.db".
constexpr std::string_view kTestingMarkers[] = {
    "peewee-sqlite-testing", "sqlite-testing", "settings-testing", "config-testing",
    "-testing.db",           "-testing.toml",  "-testing.json",    "_testing_",
};

bool is_dir(const fs::path& p) {
  // With the error code a missing or unreadable path gives false and no exception.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

BaseFolders user_base_folders() { return {config_base_dir(), data_base_dir(), cache_base_dir()}; }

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

bool uses_legacy_testing_layout(std::string_view profile, const BaseFolders& bases) {
  if (profile != "testing") return false;
  const std::optional<fs::path>* all[] = {&bases.config, &bases.data, &bases.cache};
  // Every base is checked before any search for old files, because one new folder in the last base
  // outweighs testing files in the first.
  for (const auto* base : all) {
    if (*base && is_dir(**base / "zorvek-testing")) return false;
  }
  for (const auto* base : all) {
    if (!*base) continue;
    fs::path product = **base / "zorvek";
    if (!is_dir(product)) continue;
    if (has_testing_files(product)) return true;
    std::error_code ec;
    // Looks one level down and no deeper; a product folder that can't be listed is passed over for
    // the next base.
    fs::directory_iterator it(product, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_dir(it->path()) && has_testing_files(it->path())) return true;
    }
  }
  return false;
}

std::string profile_folder_name(std::string_view profile, const BaseFolders& bases) {
  if (profile == "default" || profile.empty()) return "zorvek";
  if (profile == "testing" && uses_legacy_testing_layout(profile, bases)) return "zorvek";
  return "zorvek-" + std::string(profile);
}

}  // namespace zv::platform
