/*
 * Keeps one spdlog logger for each target name and routes them all through a single
 * ForwardingSink. A record goes from its logger to the forwarding sink, then to the sinks
 * installed at that moment, where a formatter such as LineFormatter turns it into text. Sinks are
 * replaced inside the forwarding sink, while a level is written to every known logger and
 * remembered for later ones. The registry's mutex guards loggers and levels; the forwarding sink
 * has its own for the list.
 */
#include "platform/log.h"

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::platform {
namespace {

using SinkList = std::vector<spdlog::sink_ptr>;

// The one sink of every logger: it hands each message to the sinks installed now. Replacing them
// swaps one list, so a thread that is logging meanwhile never sees a logger change; the list it
// took stays alive until its message is written.
class ForwardingSink final : public spdlog::sinks::sink {
 public:
  void install(SinkList sinks) {
    auto next = std::make_shared<const SinkList>(std::move(sinks));
    // next is declared before the lock and so destroyed after it: the old list is released with
    // mutex_ free.
    std::lock_guard lock(mutex_);
    sinks_.swap(next);
  }  // the previous list goes here, once no message holds it

  void log(const spdlog::details::log_msg& msg) override {
    auto sinks = current();
    // The sinks run outside mutex_, so several threads may be in one sink at once and each
    // installed sink must do its own locking.
    for (const auto& sink : *sinks) {
      // The logger tests only the forwarding sink's level, so each installed sink's own level is
      // tested here.
      if (sink->should_log(msg.level)) sink->log(msg);
    }
  }
  void flush() override {
    auto sinks = current();
    for (const auto& sink : *sinks) sink->flush();
  }
  // Each installed sink keeps its own pattern.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<const SinkList> current() {
    std::lock_guard lock(mutex_);
    return sinks_;
  }

  std::mutex mutex_;
  std::shared_ptr<const SinkList> sinks_ = std::make_shared<const SinkList>(
      SinkList{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()});
};

// mutex guards level, level_of and loggers. forward is never replaced, so set_log_sinks reaches it
// without that lock.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<ForwardingSink> forward = std::make_shared<ForwardingSink>();
  spdlog::level::level_enum level = spdlog::level::info;
  LevelFunction level_of = nullptr;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive static teardown
  return *r;
}

// The caller holds r.mutex. level_of runs under it, so it must not call logger() or a level
// setter, which would lock the same mutex again.
spdlog::level::level_enum level_for(const Registry& r, const std::string& target) {
  return r.level_of ? r.level_of(target) : r.level;
}

}  // namespace

// Lookup and insertion share one lock, so two threads asking for a new target get the same logger.
std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(target, r.forward);
  l->set_level(level_for(r, target));
  // trace is the lowest level, so each record is flushed as soon as it is written.
  l->flush_on(spdlog::level::trace);
  r.loggers.emplace(target, l);
  return l;
}

void set_log_sinks(std::vector<spdlog::sink_ptr> sinks) {
  registry().forward->install(std::move(sinks));
}

void set_log_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  // Cleared, or a logger created later would still take its level from the function.
  r.level_of = nullptr;
  for (auto& [name, l] : r.loggers) l->set_level(level);
}

void set_log_level_function(LevelFunction level_of) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level_of = level_of;
  // A null level_of brings back the level last given to set_log_level, or info if there was none.
  for (auto& [name, l] : r.loggers) l->set_level(level_for(r, name));
}

const char* level_word(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

namespace {

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(LineFunction line) : line_(line) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string text =
        line_(msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
              std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(line_);
  }

 private:
  LineFunction line_;
};

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter(LineFunction line) {
  return std::make_unique<LineFormatter>(line);
}

namespace {

// Owns file_ and closes it when the sink is destroyed. base_sink holds its mutex around sink_it_
// and flush_, so lines from several threads do not mix.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit AppendFileSink(std::FILE* file) : file_(file) {}
  ~AppendFileSink() override { std::fclose(file_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // A line that cannot be written (a full disk) is lost; logging goes on with the next one.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) std::clearerr(file_);
  }
  void flush_() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

}  // namespace

std::expected<spdlog::sink_ptr, std::string> append_file_sink(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "ae");  // "e": O_CLOEXEC
  if (file == nullptr) {
    return std::unexpected("Failed opening file " + path.string() +
                           " for appending: " + std::strerror(errno));
  }
  return std::make_shared<AppendFileSink>(file);
}

void log_panics(FatalMessage message) {
  set_panic_hook(
      [](const std::string& record) {
        auto log = logger("panic");
        // Passed as an argument, since braces in the record would be read as placeholders if it
        // were the format string.
        log->error("{}", record);
        log->flush();
      },
      message);
}

}  // namespace zv::platform
