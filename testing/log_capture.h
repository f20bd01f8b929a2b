// The log lines of the whole process from a capture's start on, as text. The capturing sink lives
// as long as the test program and is never removed, so a worker thread that logs its last line
// after a test ended never writes into a freed buffer; each capture (re)installs it and reads
// only what was logged since it began, formatted by its own pattern (spdlog's pattern flags).
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zv::testing {

class LogCapture {
 public:
  // Logs at `level` and coarser from now on; the level goes back to info when the last capture
  // that set one ends. Without a level the process's level stays as it is.
  explicit LogCapture(std::string pattern = "[%l] [%n] %v",
                      std::optional<spdlog::level::level_enum> level = spdlog::level::debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  std::vector<std::string> lines() const;
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  // Forgets what was captured so far.
  void clear();

 private:
  std::string pattern_;
  std::size_t from_;
  bool sets_level_;
};

}  // namespace zv::testing
