#include "platform/new_file.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

TEST(WriteFirstFile, WritesOnlyWhereNothingStands) {
  zv::testing::TempDir tmp;
  const fs::path path = tmp.path() / "config.toml";
  auto first = write_first_file(path, "a = 1\n", 0600);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(path).value_or(""), "a = 1\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0600));

  // A file already there, or made by another process first, is kept as it is.
  auto again = write_first_file(path, "a = 2\n");
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(path).value_or(""), "a = 1\n");

  // Anything else at that path is no settings file and is left alone.
  fs::create_directories(tmp.path() / "folder");
  auto folder = write_first_file(tmp.path() / "folder", "a = 3\n");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().step, WriteError::Step::kRename);
  EXPECT_EQ(folder.error().code, std::errc::file_exists);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "folder"));
}

}  // namespace
}  // namespace zv::platform
