/*
 * Runs the two openers against real files, FIFOs, links and folders made in a temporary folder,
 * and compares the exact refusal texts. A check that waited on a FIFO would show up here as a test
 * that hangs, because nothing ever opens the other end.
 */
#include "platform/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileItselfPasses) {
  zv::testing::TempDir tmp;
  const fs::path file = tmp.path() / "a.db";
  std::ofstream(file) << "x";
  ASSERT_TRUE(zv::testing::make_fifo(tmp.path() / "fifo"));
  // The link points at the file that passes, so a check that followed it would succeed and fail
  // the test.
  fs::create_symlink(file, tmp.path() / "link");
  fs::create_directory(tmp.path() / "dir");
  EXPECT_TRUE(check_regular_file(file).has_value());
  struct Case {
    const char* name;
    std::string reason;
  } cases[] = {
      {"fifo", "is a FIFO, not a regular file"},
      {"link", "is a symbolic link, not a regular file"},
      {"dir", "is a directory, not a regular file"},
      {"absent", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto checked = check_regular_file(tmp.path() / c.name);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.reason) << c.name;
  }
}

TEST(RegularFile, OpenNeverBlockingRefusesAFifoAndOpensFiles) {
  zv::testing::TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_TRUE(zv::testing::make_fifo(fifo));
  // Cleared so that the ENXIO seen below must come from this call.
  errno = 0;
  EXPECT_EQ(open_never_blocking(fifo.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENXIO);
  const fs::path file = tmp.path() / "new";
  // The file does not exist yet, so this also shows that the flags and the mode reach open.
  int fd = open_never_blocking(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "ab", 2), 2);
  ::close(fd);
  EXPECT_EQ(fs::file_size(file), 2u);
}

TEST(RegularFile, TypeNames) {
  EXPECT_EQ(file_type_name(fs::file_type::fifo), "FIFO");
  EXPECT_EQ(file_type_name(fs::file_type::socket), "socket");
  EXPECT_EQ(file_type_name(fs::file_type::character), "character device");
  EXPECT_EQ(file_type_name(fs::file_type::unknown), "file of unknown type");
}

}  // namespace
}  // namespace zv::platform
