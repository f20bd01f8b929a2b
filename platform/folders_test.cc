#include "platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

namespace zv::platform {
namespace {

// Sets or clears one environment variable for the life of the value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct BaseCase {
  const char* variable;
  std::function<std::optional<std::filesystem::path>()> base;
  const char* below_home;
};

TEST(Folders, XdgVariablesWinWhenAbsoluteAndFallBackToHome) {
  const BaseCase bases[] = {
      {"XDG_CONFIG_HOME", config_base_dir, "/home/u/.config"},
      {"XDG_DATA_HOME", data_base_dir, "/home/u/.local/share"},
      {"XDG_CACHE_HOME", cache_base_dir, "/home/u/.cache"},
  };
  struct ValueCase {
    const char* value;  // nullptr: unset
    bool used;
  };
  const ValueCase values[] = {
      {"/tmp/xdg", true}, {nullptr, false}, {"", false}, {"relative/dir", false}};
  ScopedEnv home("HOME", "/home/u");
  for (const auto& b : bases) {
    for (const auto& v : values) {
      ScopedEnv env(b.variable, v.value);
      auto got = b.base();
      ASSERT_TRUE(got.has_value()) << b.variable;
      EXPECT_EQ(*got, std::filesystem::path(v.used ? v.value : b.below_home))
          << b.variable << "=" << (v.value ? v.value : "(unset)");
    }
  }
}

TEST(Folders, HomeComesFromTheAccountWhenHomeIsNotAbsolute) {
  ScopedEnv home("HOME", "not/absolute");
  auto got = home_dir();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_absolute());
}

}  // namespace
}  // namespace zv::platform
