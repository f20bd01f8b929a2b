/*
 * Collects the process's log messages in one shared sink that only grows. A capture holds no text
 * itself: it remembers the sink's size as its starting index and formats the messages from there
 * on whenever it is asked.
 */
#include "testing/log_capture.h"

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/log.h"

namespace zv::testing {
namespace {

// Keeps a copy of every message, so that each capture formats them by its own pattern.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  std::string text_since(std::size_t from, const std::string& pattern) {
    spdlog::pattern_formatter formatter(pattern);
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = from; i < messages_.size(); ++i) {
      spdlog::memory_buf_t formatted;
      formatter.format(messages_[i], formatted);
      out.append(formatted.data(), formatted.size());
    }
    return out;
  }

 protected:
  // The message only points at its text, which is valid during this call, so a buffer that owns a
  // copy is stored. The base class already holds `mutex_` here; locking it again would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override { messages_.emplace_back(msg); }
  void flush_() override {}

 private:
  std::vector<spdlog::details::log_msg_buffer> messages_;
};

const std::shared_ptr<CaptureSink>& capture_sink() {
  static const auto made = std::make_shared<CaptureSink>();
  return made;
}

CaptureSink& sink() { return *capture_sink(); }

std::atomic<int> live_captures{0};

}  // namespace

LogCapture::LogCapture(std::string pattern, std::optional<spdlog::level::level_enum> level)
    : pattern_(std::move(pattern)), from_(sink().size()), sets_level_(level.has_value()) {
  // Installed again by every capture: the code under test may have installed sinks of its own.
  platform::set_log_sinks({capture_sink()});
  if (!level) return;
  ++live_captures;
  platform::set_log_level(*level);
}

LogCapture::~LogCapture() {
  // Only captures that set a level are counted. With two alive, the first to end leaves the count
  // at 1 and the level alone; the second brings it to 0 and resets it.
  if (sets_level_ && --live_captures == 0) platform::set_log_level(spdlog::level::info);
}

std::string LogCapture::text() const { return sink().text_since(from_, pattern_); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Moves only this capture's start; the messages stay for others.
void LogCapture::clear() { from_ = sink().size(); }

}  // namespace zv::testing
