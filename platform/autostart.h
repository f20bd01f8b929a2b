// Start at login, the desktop's way: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<name>.desktop" whose Exec line starts the program by its absolute
// path with the given arguments. The registration counts as enabled when the entry exists and is
// not marked hidden.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_text.h"

namespace zv::platform {

struct AutostartEntry {
  std::string name;               // file name without ".desktop"
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;
};

// The entry file of `name`, or nothing when the configuration folder is unknown.
std::optional<std::filesystem::path> autostart_entry_path(const std::string& name);

std::expected<bool, PlatformError> autostart_enabled(const std::string& name);
// Writes the entry (replacing the file in one rename), creating the folder when missing.
std::expected<void, PlatformError> enable_autostart(const AutostartEntry& entry);
// Removes the entry; a missing entry is no error.
std::expected<void, PlatformError> disable_autostart(const std::string& name);

// The Exec value of an entry file's text (escapes of the file format undone), when it has one.
std::optional<std::string> autostart_exec_line(const std::string& entry_text);

// The Exec value for a program and its arguments: each quoted, with the characters the format
// reserves escaped.
std::string autostart_exec_value(const std::filesystem::path& program,
                                 const std::vector<std::string>& args);

// The absolute path of the running program.
std::optional<std::filesystem::path> current_program_path();

}  // namespace zv::platform
