// Logging of zv-desktop: one stream of lines to standard output and to zv-desktop.log, with the
// local time, a coloured level name and the target in square brackets. At each start a log file
// over 32 MiB is moved aside under a time-stamped name and only the five newest copies are kept.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

// Moves `log_file` aside when it is larger than platform::kLogRotateBytes and prunes old copies.
std::expected<void, std::error_code> rotate_log_file(const std::filesystem::path& log_file);

// rotate_log_file on log_file_path().
std::expected<void, std::error_code> rotate_log();

// The level a target logs at, from ZV_DEBUG and ZV_TRACE (set means present, whatever the value).
spdlog::level::level_enum level_for_target(const std::string& target, bool debug, bool trace);

// One log line (with its line feed) for a record at `time`.
std::string format_log_line(spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, std::chrono::system_clock::time_point time);

// Installs the process-wide logging to standard output and the log file.
std::expected<void, DesktopError> setup_logging();

}  // namespace zv::desktop
