/*
 * Plants small shell scripts in a temporary folder and checks which of them discovery reports as
 * modules, under which names, and which of two equal names wins. The tests outside the fixture
 * check how a module's configured argument text is split into words, and what is logged when it
 * cannot be.
 */
#include "desktop/modules/module_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;

class DiscoveryTest : public ::testing::Test {
 protected:
  fs::path program(const fs::path& rel, bool executable = true) {
    fs::path p = root_ / rel;
    zv::testing::write_program(p, "#!/bin/sh\n", executable);
    return p;
  }
  zv::testing::TempDir tmp_{"zv-discovery-"};
  // Must stay declared after tmp_: members are initialized in declaration order, and this one
  // reads the folder's path.
  fs::path root_ = tmp_.path();
};

TEST_F(DiscoveryTest, NamesFoldersAndPrecedence) {
  // Names are reported in lower case, so zv-Foo is expected as "zv-foo", but the prefix itself
  // must be lower case: ZV-bar is left out. So are a bare "zv-", the program's own zv-desktop and
  // zv-Server-Core, a file without the executable bit, and whatever lies under a folder not named
  // zv-.
  program("a/zv-Foo");
  program("a/ZV-bar");
  program("a/zv-");
  program("a/zv-desktop");
  program("a/zv-Server-Core");
  program("a/zv-plain", false);
  program("a/tools/zv-hidden");
  program("a/zv-watchers/deeper/zv-nested");  // "deeper" does not begin with zv-
  program("a/zv-watchers/zv-deep/zv-deepest");
  program("a/zv-dup");
  program("a/zv-watchers/zv-dup");  // a zv- subfolder beats the folder that holds it
  program("b/zv-dup");
  program("c/zv-dup");
  // PATH "b:c" with "a" configured: a is scanned last and wins, then the earlier PATH entry b.
  auto list = module_search_list((root_ / "b").string() + ":" + (root_ / "c").string(),
                                 {(root_ / "a").string()});
  auto found = discover_modules(list);
  std::vector<std::string> names;
  for (const auto& [name, path] : found) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"zv-deepest", "zv-dup", "zv-foo"}));
  EXPECT_EQ(found["zv-dup"], root_ / "a/zv-watchers/zv-dup");

  auto without_a = discover_modules(
      module_search_list((root_ / "b").string() + ":" + (root_ / "c").string(), {}));
  EXPECT_EQ(without_a["zv-dup"], root_ / "b/zv-dup");
}

TEST_F(DiscoveryTest, LinksBackUpTheTreeEndTheWalk) {
  program("a/zv-one");
  program("a/zv-sub/zv-two");
  // Two links to the folder itself and one to its parent: every path through them names a
  // folder that was listed already.
  fs::create_directory_symlink(root_ / "a", root_ / "a/zv-loop1");
  fs::create_directory_symlink(root_ / "a", root_ / "a/zv-loop2");
  fs::create_directory_symlink(root_ / "a", root_ / "a/zv-sub/zv-up");
  // The links' own names begin with zv-, so the walk treats them as subfolders to enter; without a
  // record of the folders already listed it would go round in circles.
  auto found = discover_modules({root_ / "a"});
  std::vector<std::string> names;
  for (const auto& [name, path] : found) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"zv-one", "zv-two"}));
}

TEST_F(DiscoveryTest, NamesThatAreNotUtf8AreSkipped) {
  program("a/zv-\xff");
  // The inner name is valid, but its folder's is not, and that alone keeps it out.
  program("a/zv-\xfe/zv-inner");
  program("a/zv-good");
  auto found = discover_modules({root_ / "a"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->first, "zv-good");
}

TEST_F(DiscoveryTest, SearchList) {
  // Configured folders come first, in reverse order, then PATH in its own order. The empty and
  // relative entries are dropped, as is "/x:y", which holds PATH's separator. "/p2" is in both
  // lists and keeps only its PATH place.
  auto list = module_search_list("/p1::rel:/p2", {"/c1", "/p2", "relative", "/x:y", "/c2"});
  EXPECT_EQ(list, (std::vector<fs::path>{"/c2", "/c1", "/p1", "/p2"}));
}

TEST(ModuleArguments, WarningShowsTheTextInItsDebugForm) {
  zv::testing::LogCapture out("%l %n %v", std::nullopt);
  UserConfig config;
  config.autostart.modules.clear();
  // The opening quote is never closed, which makes the parse fail; the backslash, tab, control
  // character and newline are there to show how each is escaped in the log.
  config.module_args = {{"zv-a", "\"open\\ \t\x01\n"}};
  module_argument_table(config);
  EXPECT_EQ(out.text(),
            "warning zv_desktop_lib::manager Failed to parse args for module zv-a "
            "(\"\\\"open\\\\ \\t\\u{1}\\n\"): missing closing quote\n");
}

TEST(ModuleArguments, TableRules) {
  UserConfig config;
  config.module_args = {
      {"zv-sync", "--a"}, {"zv-empty", ""}, {"zv-bad", "\"open"}, {"zv-two", "x 'y z'"}};
  // The autostart entry's "--b" replaces the "--a" of module_args. Text that cannot be parsed
  // still gives an entry, with no words, whereas empty text gives no entry at all, from either
  // source.
  config.autostart.modules = {ModuleEntryFull{"zv-sync", "--b"}, ModuleEntryFull{"zv-none", ""}};
  auto table = module_argument_table(config);
  using W = std::vector<std::string>;
  EXPECT_EQ(table.at("zv-sync"), W{"--b"});
  EXPECT_EQ(table.at("zv-bad"), W{});
  EXPECT_EQ(table.at("zv-two"), (W{"x", "y z"}));
  EXPECT_FALSE(table.contains("zv-empty"));
  EXPECT_FALSE(table.contains("zv-none"));
}

}  // namespace
}  // namespace zv::desktop
