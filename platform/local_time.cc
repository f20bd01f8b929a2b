/*
 * Breaks a time point into local calendar fields and formats them with strftime.
 */
#include "platform/local_time.h"

#include <ctime>

namespace zv::platform {

std::string local_time_text(std::chrono::system_clock::time_point time, const char* pattern) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[128];
  // strftime gives 0 when the text does not fit the buffer, and the result is then empty.
  size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

}  // namespace zv::platform
