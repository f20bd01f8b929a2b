// A log capture for the sync tests that outlives every store worker: the sink is installed once
// for the whole test program and never removed, so a worker that logs its last line after a test
// ended never writes into a freed buffer. A test reads only what was logged since it began.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace zv::sync::testing {

class TestLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text_since(std::size_t from) {
    std::lock_guard lock(mutex_);
    return from < text_.size() ? text_.substr(from) : std::string();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return text_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// The lines logged from construction on, as "[level] [target] message".
class TestLog {
 public:
  TestLog() : from_(sink().size()) {}
  std::string text() const { return sink().text_since(from_); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  static TestLogSink& sink() {
    static std::shared_ptr<TestLogSink> installed = [] {
      auto made = std::make_shared<TestLogSink>();
      made->set_pattern("[%l] [%n] %v");
      platform::set_log_sinks({made});
      platform::set_log_level(spdlog::level::debug);
      return made;
    }();
    return *installed;
  }
  std::size_t from_;
};

}  // namespace zv::sync::testing
