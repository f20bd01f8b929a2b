// The process environment: reads and writes of environment variables.
#pragma once

#include <optional>
#include <string>

namespace zv::platform {

// The value of `name` when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The value of `name` as the bytes it holds, when it is set (PATH may hold any bytes).
std::optional<std::string> env_bytes(const char* name);

// Sets `name` to `value` for this process and the programs it starts; false when the system
// refuses.
bool set_env(const char* name, const std::string& value);

// Removes `name` from the environment of this process and the programs it starts.
void unset_env(const char* name);

}  // namespace zv::platform
