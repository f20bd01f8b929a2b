// Environment variables set (or removed) for one test and restored when the value goes.
#pragma once

#include <optional>
#include <string>

namespace zv::testing {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or removes it when `value` is empty.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  // The same with a C text; nullptr removes the variable.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// TZ set for one test, with the C library's time conversions following it; both restored when
// the value goes.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

// Central European time with its summer time, written out so that no zone files are needed.
inline constexpr const char* kCentralEuropeanTime = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace zv::testing
