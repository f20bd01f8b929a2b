/*
 * Wraps the C library's environment calls; reads come back as copies, because a later change to
 * the environment may invalidate the pointer that getenv returned.
 */
#include "platform/env.h"

#include <cstdlib>

#include "platform/utf8.h"

namespace zv::platform {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_env(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace zv::platform
