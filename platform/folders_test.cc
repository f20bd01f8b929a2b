/*
 * Checks how the base folders follow the environment. The first test runs three base functions
 * against four values of their variable, with HOME fixed so that the expected fallback is known;
 * the second makes HOME unusable to reach the account lookup.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace zv::platform {
namespace {

using zv::testing::ScopedEnv;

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
  // Only the first value is absolute and may win; XDG_CACHE_HOME set to "relative/dir" must still
  // give /home/u/.cache.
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
  // The account's folder differs between machines, so only its form is checked.
  EXPECT_TRUE(got->is_absolute());
}

}  // namespace
}  // namespace zv::platform
