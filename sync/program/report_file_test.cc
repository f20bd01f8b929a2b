#include "sync/program/report_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sync/testing/sample_report.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

using testing::sample_report;

TEST(ReportFile, WriteAndReadAtTheProfilesPath) {
  testing::TempFolders folders;
  {
    testing::ScopedEnv env("ZV_SYNC_LAST_REPORT", "");
    auto path = last_report_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "last-sync-report.json");
    EXPECT_EQ(path->parent_path().filename(), "zv-sync");
    auto none = read_last_report();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    write_last_report(sample_report(SyncMode::Both));
    auto back = read_last_report();
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, sample_report(SyncMode::Both));
    // Nothing but the report is left in its folder.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(path->parent_path())) files += e.exists();
    EXPECT_EQ(files, 1u);
  }
  auto custom = folders.root() / "custom.json";
  testing::ScopedEnv env("ZV_SYNC_LAST_REPORT", custom.string());
  { std::ofstream(custom) << ""; }
  EXPECT_FALSE(read_last_report());  // an empty file is an error, not "no report"
  SyncReport odd = sample_report(SyncMode::Pull);
  odd.peers[0].path = std::string("/s/bad\xff.db");
  write_last_report(odd);
  auto back = read_last_report();
  ASSERT_TRUE(back && *back) << (back ? "" : back.error());
  EXPECT_EQ((*back)->peers[0].path, "/s/bad\xEF\xBF\xBD.db");
  // A report path in a folder that cannot be made leaves nothing behind and keeps the old file.
  testing::ScopedEnv blocked("ZV_SYNC_LAST_REPORT", (custom / "x.json").string());
  write_last_report(odd);
  EXPECT_TRUE(std::filesystem::is_regular_file(custom));
}

}  // namespace
}  // namespace zv::sync
