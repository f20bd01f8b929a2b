// Named loggers for the whole process. Every log target ("zv_datastore::worker", ...) gets one
// spdlog logger; all of them write to the sinks installed with set_log_sinks, at the level set
// with set_log_level or chosen per target by set_log_level_function. Until a program installs its
// sinks, loggers write to standard error at info level.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace zv::platform
