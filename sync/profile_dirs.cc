/*
 * Settles which profile the process runs under and turns it into folder paths for configuration,
 * data, logs and sync state. resolve_sync_profile picks a name, check_profile_name judges it and
 * set_profile stores it once; the path functions read it back through get_profile. Storing has to
 * come first, since a path asked for earlier lands in the default profile's folder. The testing
 * profile may use a legacy layout that shares the default folder, so its paths also depend on the
 * files on disk at the time of the call.
 */
#include "sync/profile_dirs.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sync/paths.h"
#include "sync/sync_log.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

std::mutex profile_mutex;
// Guarded by profile_mutex. Empty until the first set_profile, and not changed after that.
std::optional<std::string> stored_profile;

// Compared with names already lowered to ASCII lowercase, so a marker holding a capital letter
// could never match.
constexpr std::string_view kTestingMarkers[] = {
    "peewee-sqlite-testing", "sqlite-testing", "settings-testing", "config-testing",
    "-testing.db",           "-testing.toml",  "-testing.json",    "_testing_"};

bool is_dir(const fs::path& path) {
  // The error_code overload does not throw: a missing or unreadable path simply counts as no
  // folder.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

using platform::env_text;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first character of `text` (a whole UTF-8 sequence when valid).
std::string first_char(std::string_view text, size_t pos) {
  auto cp = platform::decode_utf8(text, pos);
  return std::string(text.substr(pos, cp ? cp->length : 1));
}

}  // namespace

// An explicit option beats the environment, which beats the testing flag: profile "p" with testing
// set gives "p". Empty strings count as unset at both steps.
std::string resolve_sync_profile(const std::optional<std::string>& profile_opt, bool testing,
                                 const std::optional<std::string>& env_profile) {
  if (profile_opt && !profile_opt->empty()) return *profile_opt;
  if (env_profile && !env_profile->empty()) return *env_profile;
  return testing ? "testing" : "default";
}

std::optional<std::string> check_profile_name(std::string_view name) {
  if (name.empty()) return "profile name must not be empty";
  if (name.size() > 32)
    return "profile name too long (" + std::to_string(name.size()) + " chars, max 32)";
  if (!is_ascii_alnum(name[0])) {
    return "profile name must start with a letter or digit, got '" + first_char(name, 0) + "'";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!is_ascii_alnum(c) && c != '-' && c != '_') {
      return "invalid character '" + first_char(name, i) + "' in profile name";
    }
  }
  // Kept as a separate pass after the character check, so "Ab!" is reported for its '!' and not
  // for its capital.
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return "profile name must be lowercase";
  }
  return std::nullopt;
}

void set_profile(std::string_view profile) {
  std::string existing;
  {
    std::lock_guard lock(profile_mutex);
    if (!stored_profile) {
      stored_profile = std::string(profile);
      return;
    }
    // Copied so that the comparison and the fatal call run without the lock; the mutex is not
    // recursive, and a get_profile call made while it is held would deadlock.
    existing = *stored_profile;
  }
  if (existing == profile) return;
  fatal("set_profile called with conflicting value: existing=" + platform::debug_quote(existing) +
        ", new=" + platform::debug_quote(profile));
}

std::string get_profile() {
  std::lock_guard lock(profile_mutex);
  return stored_profile.value_or("default");
}

std::optional<BaseFolders> base_folders() {
  auto config = platform::config_base_dir();
  auto data = platform::data_base_dir();
  auto cache = platform::cache_base_dir();
  if (!config || !data || !cache) return std::nullopt;
  return BaseFolders{*config, *data, *cache};
}

// Looks at direct entries only. A folder that cannot be read counts as having no testing files.
bool has_testing_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    // symlink_status does not follow links, so a link is skipped even when its target is a testing
    // file.
    if (type_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    std::string name = lossy_text(it->path().filename().string());
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto marker : kTestingMarkers) {
      // A marker may sit anywhere in the name: "Settings-Testing.toml" and "x-testing.db-wal" both
      // match.
      if (name.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

// True only for "testing", when no base holds a zorvek-testing folder and a marker file lies in a
// zorvek folder or one level below it. A zorvek-testing folder in a single base is enough to turn
// the legacy layout off for all three.
bool uses_legacy_testing_layout(std::string_view profile, const BaseFolders& bases) {
  if (profile != "testing") return false;
  const fs::path* order[] = {&bases.config, &bases.data, &bases.cache};
  for (auto* base : order) {
    if (is_dir(*base / "zorvek-testing")) return false;
  }
  for (auto* base : order) {
    fs::path folder = *base / "zorvek";
    if (!is_dir(folder)) continue;
    if (has_testing_files(folder)) return true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_dir(it->path()) && has_testing_files(it->path())) return true;
    }
  }
  return false;
}

bool is_legacy_testing(std::string_view profile) {
  auto bases = base_folders();
  return bases && uses_legacy_testing_layout(profile, *bases);
}

std::string profile_folder_name(std::string_view profile) {
  if (profile.empty() || profile == "default") return "zorvek";
  if (profile == "testing") {
    BaseFolders bases = base_folders().value_or(BaseFolders{});
    if (uses_legacy_testing_layout(profile, bases)) return "zorvek";
  }
  return "zorvek-" + std::string(profile);
}

std::string current_profile_folder_name() { return profile_folder_name(get_profile()); }

// In the legacy layout testing and default share the zorvek folder, so the file name has to tell
// them apart.
std::string config_file_name(std::string_view profile) {
  return is_legacy_testing(profile) ? "config-testing.toml" : "config.toml";
}

std::optional<fs::path> data_dir() {
  auto base = platform::data_base_dir();
  if (!base) return std::nullopt;
  fs::path dir = *base / current_profile_folder_name() / "zv-server-core";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fatal("Unable to create data dir: " + ec.message());
  return dir;
}

std::optional<fs::path> log_dir(std::string_view program) {
  auto base = platform::cache_base_dir();
  if (!base) return std::nullopt;
  fs::path dir = *base / current_profile_folder_name() / "Logs" / std::string(program);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fatal("Unable to create log dir: " + ec.message());
  return dir;
}

// The profile plays no part here: every profile gets the same sync folder unless ZV_SYNC_DIR
// differs. The folder is not created.
std::expected<fs::path, SyncError> get_sync_dir() {
  // An empty ZV_SYNC_DIR counts as unset: an empty path would make every relative lookup land in
  // the working folder.
  auto value = env_text("ZV_SYNC_DIR");
  if (value && !value->empty()) return fs::path(*value);
  auto home = platform::home_dir();
  if (!home) return std::unexpected(std::string("Unable to read home_dir"));
  return *home / "ZorvekSync";
}

std::expected<fs::path, SyncError> sync_config_dir() {
  std::string folder = current_profile_folder_name();
  auto base = platform::config_base_dir();
  if (!base) return std::unexpected(std::string("Unable to read user config dir"));
  return *base / folder / "zv-sync";
}

// Unlike data_dir and log_dir, a folder that cannot be created comes back as an error and does not
// go to fatal.
std::expected<fs::path, SyncError> ensure_sync_config_dir() {
  auto dir = sync_config_dir();
  if (!dir) return dir;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  return dir;
}

std::optional<fs::path> server_config_path(bool testing) {
  std::string profile = get_profile();
  // The flag only replaces the default profile; a stored "research" stays. The folder and the file
  // name below must both use this adjusted name: testing gives zorvek-testing with config.toml, or
  // zorvek with config-testing.toml in the legacy layout.
  if (testing && profile == "default") profile = "testing";
  std::string file = config_file_name(profile);
  auto base = platform::config_base_dir();
  if (!base) return std::nullopt;
  return *base / profile_folder_name(profile) / "zv-server-core" / file;
}

}  // namespace zv::sync
