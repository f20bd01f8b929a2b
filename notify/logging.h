// Logging of zv-notify: every record is one line "[time LEVEL target] message" on standard error
// and in zv-notify.log of the local data folder (never on standard output, which carries the
// notification lines). At each start a log file over 32 MiB is moved aside under a time-stamped
// name and only the five newest moved-aside copies are kept.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "notify/notify_error.h"

namespace zv::notify {

// Installs the process-wide logger at info level, or debug with `verbose`.
std::expected<void, NotifyError> setup_logging(bool verbose);

// Moves `log_file` aside as "{stem}.{local time}.log" and prunes the older copies.
std::expected<void, NotifyError> rotate_log(const std::filesystem::path& log_file);

// One line, with its line feed, for a record formatted at `time`.
std::string format_log_line(spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, std::chrono::system_clock::time_point time);

// The folder zorvek/Logs/zv-notify of the local data folder, or none.
std::optional<std::filesystem::path> log_folder();

}  // namespace zv::notify
