/*
 * Sets up the process's log output and builds the text of its lines. setup_logging finds and
 * creates the folder, has rotate_log move an oversized file aside, then hands a standard error
 * sink and a file sink to the platform layer, both formatted by format_log_line. Rotation has to
 * come before the file is opened, so that the sink appends to the new file and not to the one
 * moved away. A failed step returns its text at once and installs no sinks.
 */
#include "notify/logging.h"

#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <vector>

#include "notify/clock.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/log_rotation.h"

namespace zv::notify {
namespace {

namespace fs = std::filesystem;

// Set once the sinks are in place and never cleared, so a later setup_logging call ends in an
// error.
bool g_installed = false;

}  // namespace

std::optional<fs::path> log_folder() {
  std::optional<fs::path> base = platform::cache_base_dir();
  // An empty base counts as none, because joining onto it would give a path relative to the
  // working directory.
  if (!base || base->empty()) return std::nullopt;
  return *base / "zorvek" / "Logs" / "zv-notify";
}

std::string format_log_line(spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, std::chrono::system_clock::time_point time) {
  std::string line =
      "[" + local_text(time, "%Y-%m-%d %H:%M:%S") + " " + platform::level_word(level) + " ";
  line.append(target);
  line += "] ";
  line.append(message);
  line += '\n';
  return line;
}

std::expected<void, NotifyError> rotate_log(const fs::path& log_file) {
  fs::path folder = log_file.parent_path();
  // A bare name such as "zv-notify.log" has no parent path and is refused here.
  if (folder.empty()) return std::unexpected(std::string("Failed to get log dir"));
  std::string stem = log_file.stem().string();
  if (stem.empty()) return std::unexpected(std::string("Failed to get log filename"));
  auto moved = platform::move_log_aside(log_file, platform::kRotatedLogsKept,
                                        platform::ListingFaults::kFail);
  if (!moved) return std::unexpected(moved.error().message());
  return {};
}

std::expected<void, NotifyError> setup_logging(bool verbose) {
  std::optional<fs::path> folder = log_folder();
  if (!folder) return std::unexpected(std::string("Failed to get local data dir"));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path file = *folder / "zv-notify.log";
  if (fs::exists(file, ec)) {
    uintmax_t size = fs::file_size(file, ec);
    if (ec) return std::unexpected(ec.message());
    // The test is strict: a file of exactly kLogRotateBytes is kept and appended to.
    if (size > platform::kLogRotateBytes) {
      auto rotated = rotate_log(file);
      if (!rotated) return rotated;
    }
  }
  if (g_installed) {
    return std::unexpected(std::string("Failed to initialize logger: a logger is already set"));
  }
  auto file_sink = platform::append_file_sink(file);
  if (!file_sink) return std::unexpected(file_sink.error());
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>(),
                                      std::move(*file_sink)};
  // The formatter goes onto each sink before it is handed over, so the first record already has
  // the common layout.
  for (auto& sink : sinks) sink->set_formatter(platform::line_formatter(&format_log_line));
  platform::set_log_sinks(std::move(sinks));
  platform::set_log_level(verbose ? spdlog::level::debug : spdlog::level::info);
  g_installed = true;
  platform::log_panics();
  platform::logger("zv_notify::logging")->info("Logging initialized (log file: {})", file.string());
  return {};
}

}  // namespace zv::notify
