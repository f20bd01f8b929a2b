// An environment variable set (or removed) for one test and restored when the value goes.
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

}  // namespace zv::testing
