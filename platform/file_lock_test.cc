/*
 * Checks the lock on real files in a temporary folder: refused while held, free again once its
 * holder ends or is killed, and an error when the file cannot be opened.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  zv::testing::TempDir tmp_{"zv-file-lock-"};
  fs::path dir_ = tmp_.path();
};

TEST_F(FileLockTest, ASecondLockIsRefusedUntilTheFirstEnds) {
  auto path = dir_ / "a.lock";
  {
    auto first = try_lock_file(path);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(fs::file_size(path), 0u);
    auto second = try_lock_file(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
    // Moving keeps the lock held.
    FileLock moved = std::move(*first);
    // `first` is still in scope but gave up its descriptor, so only `moved` keeps the lock here.
    EXPECT_FALSE(try_lock_file(path).has_value());
  }
  // The block's end closed the descriptor, which drops the lock and leaves the file.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(try_lock_file(path).has_value());
}

TEST_F(FileLockTest, AKilledHolderReleasesTheLock) {
  auto path = dir_ / "b.lock";
  // The child reports through this pipe once it has tried the lock; without that wait the parent
  // could try first and take it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = try_lock_file(path);
    char c = lock.has_value() ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(try_lock_file(path).has_value());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // waitpid has returned, so the child is gone and its descriptor closed.
  EXPECT_TRUE(try_lock_file(path).has_value());
}

TEST_F(FileLockTest, ALinkInPlaceOfTheFileAndAMissingFolderAreErrors) {
  auto target = dir_ / "target";
  fs::create_symlink(target, dir_ / "link.lock");
  EXPECT_FALSE(try_lock_file(dir_ / "link.lock").has_value());
  // The link's target never existed, so a file here would mean the open had followed the link and
  // created it.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(try_lock_file(dir_ / "missing" / "c.lock").has_value());
}

}  // namespace
}  // namespace zv::platform
