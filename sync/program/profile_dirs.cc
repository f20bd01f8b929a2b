/*
 * Works out which profile the process runs under and derives the program's folders from it. The
 * name is resolved, checked and stored by separate functions that do not call each other, so the
 * caller has to run them in that order. The folder functions then read the stored name on every
 * call and join it to the platform's base folders; just the sync folder is independent of the
 * profile.
 */
#include "sync/program/profile_dirs.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/panic.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "sync/paths.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

// Guards stored_profile, which is written once and read by every folder lookup that follows the
// profile.
std::mutex profile_mutex;
std::optional<std::string> stored_profile;

using platform::env_text;

// Compares plain ranges, so the locale plays no part and every byte of a non-ASCII letter is
// refused.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first character of `text` (a whole UTF-8 sequence when valid).
std::string first_char(std::string_view text, size_t pos) {
  // Bytes that are not valid UTF-8 are shown singly, so a message can be built for any input.
  // `pos` must lie inside the text.
  auto cp = platform::decode_utf8(text, pos);
  return std::string(text.substr(pos, cp ? cp->length : 1));
}

}  // namespace

std::string resolve_sync_profile(const std::optional<std::string>& profile_opt, bool testing,
                                 const std::optional<std::string>& env_profile) {
  // An empty option counts as not given: with "" for the option, "work" in the environment and
  // `testing` set, the result is "work".
  if (profile_opt && !profile_opt->empty()) return *profile_opt;
  if (env_profile && !env_profile->empty()) return *env_profile;
  return testing ? "testing" : "default";
}

std::expected<void, SyncError> check_profile_name(std::string_view name) {
  const auto fail = [](std::string message) {
    return std::unexpected(SyncError(std::move(message)));
  };
  if (name.empty()) return fail("profile name must not be empty");
  // The size is in bytes. For a name that passes the checks below this equals the number of
  // characters, as only ASCII is left.
  if (name.size() > 32)
    return fail("profile name too long (" + std::to_string(name.size()) + " chars, max 32)");
  if (!is_ascii_alnum(name[0])) {
    return fail("profile name must start with a letter or digit, got '" + first_char(name, 0) +
                "'");
  }
  // Everything before the first refused byte is ASCII, so `i` stands at the start of a character
  // and first_char can show it whole.
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!is_ascii_alnum(c) && c != '-' && c != '_') {
      return fail("invalid character '" + first_char(name, i) + "' in profile name");
    }
  }
  // A pass of its own, so that a forbidden character is reported before upper case: "Ab!" fails
  // for the "!", not for the "A".
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') return fail("profile name must be lowercase");
  }
  return {};
}

// The stored name is copied under the lock and compared after its release, so the fatal path does
// not run with the mutex held. Storing the same name again is harmless.
void set_profile(std::string_view profile) {
  std::string existing;
  {
    std::lock_guard lock(profile_mutex);
    if (!stored_profile) {
      stored_profile = std::string(profile);
      return;
    }
    existing = *stored_profile;
  }
  if (existing == profile) return;
  platform::fatal_error(
      "set_profile called with conflicting value: existing=" + platform::debug_quote(existing) +
      ", new=" + platform::debug_quote(profile));
}

std::string get_profile() {
  std::lock_guard lock(profile_mutex);
  // Until set_profile has run this answers "default", so a folder asked for too early belongs to
  // that profile.
  return stored_profile.value_or("default");
}

// Takes the base folders as arguments, so the rule can be tried on any set of folders;
// is_legacy_testing applies it to the user's own.
bool uses_legacy_testing_layout(std::string_view profile, const BaseFolders& bases) {
  return platform::uses_legacy_testing_layout(profile, {bases.config, bases.data, bases.cache});
}

bool is_legacy_testing(std::string_view profile) {
  return platform::uses_legacy_testing_layout(profile, platform::user_base_folders());
}

std::string profile_folder_name(std::string_view profile) {
  return platform::profile_folder_name(profile, platform::user_base_folders());
}

std::string current_profile_folder_name() { return profile_folder_name(get_profile()); }

std::string config_file_name(std::string_view profile) {
  return is_legacy_testing(profile) ? "config-testing.toml" : "config.toml";
}

std::optional<fs::path> data_dir() {
  auto base = platform::data_base_dir();
  if (!base) return std::nullopt;
  fs::path dir = *base / current_profile_folder_name() / "zv-server-core";
  std::error_code ec;
  // A folder that already exists is no error, so this can be called repeatedly.
  fs::create_directories(dir, ec);
  if (ec) platform::fatal_error("Unable to create data dir: " + ec.message());
  return dir;
}

std::optional<fs::path> log_dir(std::string_view program) {
  auto base = platform::cache_base_dir();
  if (!base) return std::nullopt;
  fs::path dir = *base / current_profile_folder_name() / "Logs" / std::string(program);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) platform::fatal_error("Unable to create log dir: " + ec.message());
  return dir;
}

std::expected<fs::path, SyncError> get_sync_dir() {
  // An empty ZV_SYNC_DIR counts as unset: an empty path would make every relative lookup land in
  // the working folder.
  auto value = env_text("ZV_SYNC_DIR");
  if (value && !value->empty()) return fs::path(*value);
  auto home = platform::home_dir();
  if (!home) return std::unexpected(std::string("Unable to read home_dir"));
  return *home / "ZorvekSync";
}

// Only builds the path, which may not exist yet; ensure_sync_config_dir is the variant that
// creates it.
std::expected<fs::path, SyncError> sync_config_dir() {
  std::string folder = current_profile_folder_name();
  auto base = platform::config_base_dir();
  if (!base) return std::unexpected(std::string("Unable to read user config dir"));
  return *base / folder / "zv-sync";
}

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
  // Only "default" gives way to `testing`; a profile named "work" stays "work".
  if (testing && profile == "default") profile = "testing";
  // Chosen after the replacement above, so the file name and the folder follow the same profile.
  // The result is a path only; whether the file exists is not checked.
  std::string file = config_file_name(profile);
  auto base = platform::config_base_dir();
  if (!base) return std::nullopt;
  return *base / profile_folder_name(profile) / "zv-server-core" / file;
}

}  // namespace zv::sync
