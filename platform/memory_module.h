// Shared objects that a program carries inside its own file: loaded from bytes in memory through
// an anonymous file, so that the program file is the only file installed or replaced. The
// object's undefined symbols resolve against the program and the libraries it has loaded.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "platform/error_text.h"

namespace zv::platform {

// Loads the object; `name` names it in the process's maps and in errors. It stays loaded for the
// rest of the run (what it registers with its libraries cannot be unloaded safely).
std::expected<void*, PlatformError> load_module_from_memory(const std::string& name,
                                                           std::span<const unsigned char> bytes);

// The address of `symbol` in a loaded object; nothing when it has none.
void* module_symbol(void* module, const char* symbol);

}  // namespace zv::platform
