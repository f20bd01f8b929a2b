/*
 * Finds the user's base folders and, separately, creates chains of private folders. Each base
 * function goes through xdg_or_home, which takes its variable when absolute_env accepts it and
 * otherwise joins a fixed suffix to home_dir(). home_dir() puts HOME to the same test before it
 * asks the account database.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace zv::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* below_home) {
  if (auto p = absolute_env(variable)) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto p = absolute_env("HOME")) return p;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no fixed limit, hence the fallback. The strings of entry live
  // in this buffer, so it must outlast the use of found.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> config_base_dir() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_base_dir() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_base_dir() {
  return xdg_or_home("XDG_CACHE_HOME", ".cache");
}

std::expected<void, PlatformError> create_private_dirs(const std::filesystem::path& folder) {
  std::filesystem::path current;
  for (const std::filesystem::path& part : folder) {
    current /= part;
    // "/a/b/" splits into "/", "a", "b" and an empty part; the root and the empty part need no
    // mkdir.
    if (part.empty() || part == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int err = errno;
    std::error_code ec;
    // A directory that is already there is accepted and keeps its mode; anything else of that name
    // is reported as ENOTDIR.
    if (err == EEXIST && std::filesystem::is_directory(current, ec)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return std::unexpected(current.string() + ": " + std::strerror(err));
  }
  return {};
}

}  // namespace zv::platform
