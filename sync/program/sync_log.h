// The logger of zv-sync: one line per record, "[time][LEVEL][target]: message", with a coloured
// level name on standard output and plain lines appended to a new log file per run in the log
// folder of the profile. Until it is installed, fatal errors go to standard error.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "sync/sync_error.h"

namespace zv::sync {

// "[%Y-%m-%d %H:%M:%S][level][target]: message" in local time.
std::string format_log_line(std::string_view level, std::string_view target,
                            std::string_view message);
// The level name wrapped in its ANSI colour, as the console shows it.
std::string coloured_level(std::string_view level);

// Installs the console and file logging. Fails when the log file cannot be opened or a logger is
// already installed; a log folder that cannot be found or created is fatal.
std::expected<void, SyncError> setup_logger(std::string_view program, std::string_view profile,
                                            bool verbose);

}  // namespace zv::sync
