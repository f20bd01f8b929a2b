/*
 * Sends each log line to the console in colour and to a file named after the program and its start
 * time. setup_logger picks the level and opens the file, then registers two LineSink objects and
 * the level function with the platform's logging. The chosen level is kept in a variable of this
 * file, which level_of reads back.
 */
#include "sync/program/sync_log.h"

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ascii_case.h"
#include "platform/env.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/utf8.h"
#include "sync/program/profile_dirs.h"

namespace zv::sync {

namespace {

// Set only once the sinks are in place, so a failed open leaves a later call free to try again.
std::atomic<bool> installed{false};

std::string local_time(const char* pattern) {
  return platform::local_time_text(std::chrono::system_clock::now(), pattern);
}

// Writes whole lines to one stream; `colour` wraps the level name for the console.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `owned` decides whether the destructor closes the stream: true for the log file, false for
  // stdout.
  LineSink(std::FILE* out, bool colour, bool owned) : out_(out), colour_(colour), owned_(owned) {}
  ~LineSink() override {
    if (owned_) std::fclose(out_);
  }

 protected:
  // The base class calls this with its mutex held, so lines from several threads do not mix. Each
  // line is flushed at once and does not wait in the buffer if the program dies.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view level = platform::level_word(msg.level);
    std::string line =
        format_log_line(colour_ ? coloured_level(level) : std::string(level),
                        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        std::string_view(msg.payload.data(), msg.payload.size())) +
        "\n";
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
      // Goes straight to stderr, since logging the failure would come back to this sink while its
      // mutex is held.
      std::fprintf(stderr, "Failed to write log line: %s: %s", std::strerror(errno), line.c_str());
      std::clearerr(out_);
    }
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
  bool colour_;
  bool owned_;
};

spdlog::level::level_enum chosen_level = spdlog::level::info;

// Gives the same level whatever the logger's name.
spdlog::level::level_enum level_of(const std::string&) { return chosen_level; }

}  // namespace

// Gives, for instance, "[2023-11-14 22:13:20][INFO][name]: text", in local time and without a line
// end.
std::string format_log_line(std::string_view level, std::string_view target,
                            std::string_view message) {
  std::string line = "[" + local_time("%Y-%m-%d %H:%M:%S") + "][";
  line += level;
  line += "][";
  line += target;
  line += "]: ";
  line += message;
  return line;
}

std::string coloured_level(std::string_view level) {
  // Levels not named below keep 37, white.
  std::string_view code = "37";
  if (level == "ERROR") code = "31";
  if (level == "WARN") code = "33";
  if (level == "INFO") code = "32";
  return "\x1b[" + std::string(code) + "m" + std::string(level) + "\x1b[0m";
}

std::expected<void, SyncError> setup_logger(std::string_view program, std::string_view profile,
                                            bool verbose) {
  bool testing = profile == "testing";
  auto dir = log_dir(program);
  // A missing log folder ends the program, and the code below relies on that when it uses *dir. A
  // log file that cannot be opened is returned as an error instead.
  if (!dir) platform::fatal_error("Unable to get log dir to store logs in: ()");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) platform::fatal_error("Unable to create folder for logs: " + ec.message());
  // The program's name becomes part of the time pattern, so it must not contain a percent sign.
  std::string pattern = std::string(program) + (is_legacy_testing(profile) ? "-testing" : "") +
                        "_%Y-%m-%dT%H-%M-%S%z.log";
  std::filesystem::path file = *dir / local_time(pattern.c_str());

  chosen_level = verbose || testing ? spdlog::level::debug : spdlog::level::info;
  // LOG_LEVEL in any letter case overrides `verbose` and the testing profile. An unknown word
  // leaves the level as chosen above.
  if (auto env = platform::env_text("LOG_LEVEL")) {
    const std::string lower = platform::ascii_lower(*env);
    if (lower == "error") chosen_level = spdlog::level::err;
    if (lower == "warn") chosen_level = spdlog::level::warn;
    if (lower == "info") chosen_level = spdlog::level::info;
    if (lower == "debug") chosen_level = spdlog::level::debug;
    if (lower == "trace") chosen_level = spdlog::level::trace;
  }

  // Checked before the open, so a refused second call creates no file.
  if (installed.load()) return std::unexpected(std::string("a logger is already installed"));
  // Appends, so two starts within the same second share a file without erasing each other's lines.
  std::FILE* out = std::fopen(file.c_str(), "ae");
  if (out == nullptr) return std::unexpected(file.string() + ": " + std::strerror(errno));
  platform::set_log_sinks({std::make_shared<LineSink>(stdout, true, false),
                           std::make_shared<LineSink>(out, false, true)});
  platform::set_log_level_function(level_of);
  installed.store(true);
  platform::log_panics();
  return {};
}

}  // namespace zv::sync
