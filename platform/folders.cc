#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

}  // namespace zv::platform
