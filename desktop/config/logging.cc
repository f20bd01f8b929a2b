/*
 * Sends each record to standard output and to the log file in one line format, and picks the level
 * from the record's target. setup_logging reads the two environment flags, opens the sinks and
 * registers configured_level, which later answers from those flags. Rotation is a separate step
 * that setup_logging does not take, so an oversized file has to be moved by rotate_log before the
 * sink opens it.
 */
#include "desktop/config/logging.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <vector>

#include "desktop/config/dirs.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/log_rotation.h"
#include "platform/panic.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

// The terminal colour of a level's word.
const char* level_colour(spdlog::level::level_enum level) {
  // ANSI foreground codes: 31 red, 33 yellow, 32 green, 34 blue; trace falls to the default, 94,
  // bright blue.
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return "31";
    case spdlog::level::warn:
      return "33";
    case spdlog::level::info:
      return "32";
    case spdlog::level::debug:
      return "34";
    default:
      return "94";
  }
}

bool env_set(const char* name) { return zv::platform::env_text(name).has_value(); }

// Read once by setup_logging; loggers created later ask through this function.
bool g_debug = false;
bool g_trace = false;

// Joins the flags to level_for_target, which takes them as arguments and so can be tested without
// touching the environment.
spdlog::level::level_enum configured_level(const std::string& target) {
  return level_for_target(target, g_debug, g_trace);
}

// Becomes true only when setup has gone through, so a failed attempt can be repeated but a
// successful one cannot.
bool g_installed = false;

}  // namespace

std::expected<void, std::error_code> rotate_log_file(const fs::path& log_file) {
  std::error_code ec;
  if (!fs::exists(log_file, ec)) return {};
  fs::file_status status = fs::status(log_file, ec);
  if (ec) return std::unexpected(ec);
  // Only a file grows with the lines written to it; anything else in its place stays.
  if (!fs::is_regular_file(status)) return {};
  uintmax_t size = fs::file_size(log_file, ec);
  if (ec) return std::unexpected(ec);
  // The limit itself is still allowed: a file of exactly kLogRotateBytes stays, one byte more
  // moves it.
  if (size <= zv::platform::kLogRotateBytes) return {};

  if (log_file.parent_path().empty()) zv::platform::fatal_error("Failed to get log dir");
  if (log_file.stem().empty()) zv::platform::fatal_error("Failed to get log filename");
  return zv::platform::move_log_aside(log_file, zv::platform::kRotatedLogsKept,
                                      zv::platform::ListingFaults::kSkip);
}

std::expected<void, std::error_code> rotate_log() { return rotate_log_file(log_file_path()); }

spdlog::level::level_enum level_for_target(const std::string& target, bool debug, bool trace) {
  // The target itself first, then each shorter prefix that ends before a "::".
  std::string_view name = target;
  // "zv_desktop_lib::mini" fails as a whole, is cut to "zv_desktop_lib" and matches.
  // "zv_desktop_library" has no "::" to cut at and leaves the loop, so a name that merely begins
  // the same way does not match.
  while (true) {
    if (name == "zv_desktop_lib") {
      return trace ? spdlog::level::trace : debug ? spdlog::level::debug : spdlog::level::info;
    }
    // Fixed at debug, whichever flags are set.
    if (name == "zv_desktop") return spdlog::level::debug;
    size_t cut = name.rfind("::");
    if (cut == std::string_view::npos) break;
    name = name.substr(0, cut);
  }
  // Targets outside the program's own show errors only, and either flag raises them to info, not
  // further.
  return (debug || trace) ? spdlog::level::info : spdlog::level::err;
}

std::string format_log_line(spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, std::chrono::system_clock::time_point time) {
  // The colour starts before the level word and is reset right after it, so the target and message
  // keep the terminal's own colour. Both sinks use this layout, so the escape codes are in the
  // file too.
  std::string line = "[" + zv::platform::local_time_text(time, "%Y-%m-%d %H:%M:%S") + "][\x1b[" +
                     level_colour(level) + "m" + zv::platform::level_word(level) + "\x1b[0m][";
  line.append(target);
  line += "] ";
  line.append(message);
  line += '\n';
  return line;
}

std::expected<void, DesktopError> setup_logging() {
  g_trace = env_set("ZV_TRACE");
  g_debug = env_set("ZV_DEBUG");
  fs::path file = log_file_path();
  // A program whose logging could not be set up goes on without logging.
  const auto no_logging = [](std::string error) {
    zv::platform::set_log_sinks({});
    return std::unexpected(std::move(error));
  };
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return no_logging(ec.message());
  // A repeated call stops here, before a second sink on the same file is opened, and the installed
  // sinks stay in use.
  if (g_installed) return std::unexpected(std::string("a logger is already installed"));
  auto file_sink = zv::platform::append_file_sink(file);
  if (!file_sink) return no_logging(file_sink.error());
  // The _mt sink locks around each write, as lines may come from several threads.
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>(),
                                      std::move(*file_sink)};
  for (auto& sink : sinks) sink->set_formatter(zv::platform::line_formatter(&format_log_line));
  zv::platform::set_log_sinks(std::move(sinks));
  // Both flags were read at the top of this function, so the levels asked for from here on follow
  // the environment.
  zv::platform::set_log_level_function(&configured_level);
  g_installed = true;
  // A fatal error is told on standard error as before, and its record reaches the log.
  zv::platform::log_panics(zv::platform::FatalMessage::kOnStandardError);
  zv::platform::logger("zv_desktop_lib::logging")->info("Logging initialized");
  return {};
}

}  // namespace zv::desktop
