/*
 * Checks the set-once rule on cells of its own, never through set_profile, because the process's
 * cell cannot be reset between tests.
 */
#include "server/profile.h"

#include <gtest/gtest.h>

namespace zv::server {
namespace {

TEST(Profile, CellIsSetOnceAndDefaultsToDefault) {
  ProfileCell cell;
  EXPECT_EQ(cell.get(), "default");
  ASSERT_TRUE(cell.set("testing").has_value());
  EXPECT_EQ(cell.get(), "testing");
  EXPECT_TRUE(cell.set("testing").has_value());
  // "default" conflicts here although an unset cell reports that same text: set compares with the
  // stored value, which is "testing".
  auto conflict = cell.set("default");
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error(),
            "set_profile called with conflicting value: existing=\"testing\", new=\"default\"");
  // The refused call must leave the first value in place.
  EXPECT_EQ(cell.get(), "testing");
}

TEST(Profile, OnlyPlainNamesMayBecomeFolderNames) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"", true},     {"default", true},      {"Default", true}, {"work-2_b", true},
      {"..", false},  {"a/b", false},         {"a\\b", false},   {"a.b", false},
      {"a b", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_profile_name(c.name), c.safe) << c.name;
  ProfileCell cell;
  auto refused = cell.set("../etc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Invalid profile name: \"../etc\"");
  // An unsafe name must not fill the cell, so it still reads as unset.
  EXPECT_EQ(cell.get(), "default");
}

}  // namespace
}  // namespace zv::server
