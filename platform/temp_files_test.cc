/*
 * Checks names, permissions and contents of what the makers create in the real file system. The
 * first test removes its results itself, since the makers leave that to the caller.
 */
#include "platform/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

TEST(TempFiles, FoldersAndFilesAreNewAndPrivate) {
  auto a = make_private_temp_dir("zv-temp-test-");
  auto b = make_private_temp_dir("zv-temp-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->filename().string().starts_with("zv-temp-test-"));
  EXPECT_EQ(zv::testing::permission_bits(*a), 0700u);
  auto file = make_private_temp_file("zv-temp-test-");
  ASSERT_TRUE(file);
  EXPECT_EQ(zv::testing::permission_bits(*file), 0600u);
  EXPECT_EQ(fs::file_size(*file), 0u);
  fs::remove_all(*a);
  fs::remove_all(*b);
  fs::remove(*file);
}

TEST(TempFiles, ANamelessFileIsWritableAndLeavesNoName) {
  zv::testing::TempDir tmp;
  // Points the makers at a fresh folder, so that finding it empty afterwards proves the name is
  // gone while the descriptor still works.
  zv::testing::ScopedEnv in_tmp("TMPDIR", tmp.path().string());
  auto fd = open_nameless_temp_file("zv-temp-test-");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  ASSERT_TRUE(write_all(*fd, "abc"));
  EXPECT_EQ(open_file_size(*fd), 3u);
  char back[3];
  // Three bytes are asked for from offset 1 of a 3-byte file, so only "bc" is left to read.
  EXPECT_EQ(read_at(*fd, 1, back, sizeof back), 2u);
  EXPECT_EQ(std::string(back, 2), "bc");
  close_file(*fd);
}

}  // namespace
}  // namespace zv::platform
