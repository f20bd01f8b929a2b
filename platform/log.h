// Named loggers for the whole process. Every log target ("zv_datastore::worker", ...) gets one
// spdlog logger; all of them write to the sinks installed with set_log_sinks, at the level set
// with set_log_level or chosen per target by set_log_level_function. Until a program installs its
// sinks, loggers write to standard error at info level.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fmt_extern.h"
#include "platform/panic.h"

namespace zv::platform {

// The logger of `target`, created on first use. Safe from any thread.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// Replaces the sinks of every existing and future logger.
void set_log_sinks(std::vector<spdlog::sink_ptr> sinks);

// Sets the level of every existing and future logger.
void set_log_level(spdlog::level::level_enum level);

// Gives every existing and future logger the level `level_of(target)`.
using LevelFunction = spdlog::level::level_enum (*)(const std::string& target);
void set_log_level_function(LevelFunction level_of);

// The upper-case level word of the programs' log lines: "ERROR" (critical too), "WARN", "INFO",
// "DEBUG", "TRACE".
const char* level_word(spdlog::level::level_enum level);

// A program's whole log line (line feed included) of one record.
using LineFunction = std::string (*)(spdlog::level::level_enum level, std::string_view target,
                                     std::string_view message,
                                     std::chrono::system_clock::time_point time);

// A sink formatter that writes each record as `line` makes it; spdlog only hands over the record.
std::unique_ptr<spdlog::formatter> line_formatter(LineFunction line);

// A sink that appends each record, as its formatter writes it, to the file at `path` (created
// when missing). The file is opened close-on-exec, so that no program this one starts holds the
// log; "Failed opening file <path> for appending: <reason>" when it cannot be opened.
std::expected<spdlog::sink_ptr, std::string> append_file_sink(const std::filesystem::path& path);

// From now on the record of every fatal end (panic.h) is an error record of the target "panic"
// in the program's log; `message` says whether standard error shows the message as well.
void log_panics(FatalMessage message = FatalMessage::kRecordOnly);

}  // namespace zv::platform
