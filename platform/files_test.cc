/*
 * Runs the file functions against real files in a fresh temporary folder per test. The
 * durable-write tests look at the content and also count the folder's entries, which shows whether
 * a temporary file was left behind. Others cover the error values, UTF-8 checking, open
 * descriptors and file identity.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(Files, ADurableWriteReplacesTheWholeFileWithItsModeAndLeavesNothingBeside) {
  zv::testing::TempDir tmp;
  fs::path file = tmp.path() / "a.txt";
  // The first text is longer than the second, so a write that failed to replace the whole file
  // would show leftover bytes.
  ASSERT_TRUE(write_file_durably(file, "first, longer text", 0600));
  ASSERT_TRUE(write_file_durably(file, "second", 0640));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(zv::testing::permission_bits(file), 0640u);
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(Files, AFailedDurableWriteSaysWhichStepAndRemovesItsTemporaryFile) {
  zv::testing::TempDir tmp;
  struct Case {
    fs::path target;
    WriteError::Step step;
  };
  // A missing parent folder stops the write when the temporary file is created. A folder standing
  // at the target lets it get as far as the rename, which cannot put a file over a folder.
  fs::create_directories(tmp.path() / "folder" / "inside");
  const Case cases[] = {
      {tmp.path() / "missing" / "a.txt", WriteError::Step::kCreate},
      {tmp.path() / "folder", WriteError::Step::kRename},
  };
  for (const Case& c : cases) {
    auto written = write_file_durably(c.target, "x");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().step, c.step) << c.target;
    EXPECT_FALSE(written.error().text().empty());
  }
  EXPECT_EQ(entries(tmp.path()), 1u);  // only "folder"
}

TEST(Files, AKeepingWriteNeverReplacesAFile) {
  zv::testing::TempDir tmp;
  fs::path file = tmp.path() / "a.txt";
  // Nothing has the name yet, so a keeping write creates the file like any other.
  ASSERT_TRUE(write_file_durably(file, "first", 0644, Existing::kKeep));
  auto again = write_file_durably(file, "second", 0644, Existing::kKeep);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step, WriteError::Step::kRename);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(file), "first");
  // The refused link left a finished temporary file, which must be gone too.
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(Files, ReadsTellAMissingFileAndAFolderApart) {
  zv::testing::TempDir tmp;
  EXPECT_EQ(read_file(tmp.path() / "none").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(tmp.path()).error(), std::errc::is_a_directory);
  // The length is given because a plain literal would end at the zero byte; the read must return
  // all 3 bytes.
  zv::testing::write_file(tmp.path() / "bytes", std::string("a\0b", 3));
  EXPECT_EQ(read_file(tmp.path() / "bytes"), std::string("a\0b", 3));
}

TEST(Files, TextReadsCheckUtf8) {
  zv::testing::TempDir tmp;
  // c3 a9 is a complete two-byte character, while the lone e9 below opens a three-byte sequence
  // that never continues.
  zv::testing::write_file(tmp.path() / "text", "h\xc3\xa9");
  EXPECT_EQ(read_text_file(tmp.path() / "text"), "h\xc3\xa9");
  zv::testing::write_file(tmp.path() / "latin1", "h\xe9");
  auto bad = read_text_file(tmp.path() / "latin1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().invalid_utf8());
  EXPECT_EQ(bad.error().text(), "stream did not contain valid UTF-8");
  auto folder = read_text_file(tmp.path());
  ASSERT_FALSE(folder);
  // A folder fails in read_file, before the UTF-8 check, so the system's code is passed on.
  EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
  EXPECT_EQ(folder.error().text(), "Is a directory");
}

TEST(Files, WritesAndReadsAtOffsetsOfAnOpenFile) {
  zv::testing::TempDir tmp;
  auto fd = open_for_writing(tmp.path() / "f");
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(*fd, "0123456789"));
  // The size is asked through the descriptor while it is still open.
  EXPECT_EQ(open_file_size(*fd), 10u);
  close_file(*fd);
  std::ifstream check(tmp.path() / "f");
  std::string text;
  check >> text;
  EXPECT_EQ(text, "0123456789");
  // A symbolic link in the file's place is refused.
  fs::create_symlink(tmp.path() / "f", tmp.path() / "link");
  EXPECT_EQ(open_for_writing(tmp.path() / "link").error(),
            std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(may_write(tmp.path()));
}

// A write in place, even one that keeps the size, and a new file put under the name both change
// the identity; reading does not.
TEST(Files, AFileIdentityChangesWithEveryWriteAndWithANewFileUnderTheName) {
  zv::testing::TempDir tmp;
  const fs::path file = tmp.path() / "f";
  ASSERT_TRUE(write_file_durably(file, "0123456789"));
  auto first = file_identity(file);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size, 10u);
  ASSERT_TRUE(read_file(file));
  // Reading can change only the access time, which the identity leaves out.
  EXPECT_EQ(file_identity(file), first);
  // File systems keep times to their clock's tick, a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // Opening for both input and output keeps the content. One byte at offset 3 makes it
    // "012x456789", still 10 bytes long.
    std::fstream same(file, std::ios::in | std::ios::out | std::ios::binary);
    same.seekp(3);
    same << 'x';
  }
  // The stream's block has ended, so the byte is flushed to the file before the identity is read.
  auto rewritten = file_identity(file);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->size, first->size);
  // Device, inode and size are unchanged here, so the times alone make the difference.
  EXPECT_NE(rewritten, first) << "the same size, another state";
  ASSERT_TRUE(write_file_durably(file, "0123456789"));
  auto replaced = file_identity(file);
  ASSERT_TRUE(replaced);
  // The old file still holds its inode while the temporary one is created, so the replacement must
  // get another number.
  EXPECT_NE(replaced->inode, first->inode);
  EXPECT_EQ(file_identity(tmp.path() / "absent").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(write_refusal(file).has_value());
}

}  // namespace
}  // namespace zv::platform
