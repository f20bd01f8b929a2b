/*
 * Checks how a profile name and the files already on disk decide the server's folders and database
 * name. Each test passes its own bases explicitly, so the user's real folders are not consulted.
 */
#include "server/dirs.h"

#include <gtest/gtest.h>

#include "server/testing/temp_dir.h"

namespace zv::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Three bases under one temporary folder.
struct Bases {
  // Must stay the first member: dirs is initialised from tmp.path(), and members are initialised
  // in order of declaration.
  TempDir tmp;
  BaseDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "cache"};
};

// An empty name means the default profile. Names are case-sensitive, so "Default" is a custom
// profile with its own folder.
TEST(Dirs, ProductFolderFollowsTheProfile) {
  Bases b;
  struct Case {
    const char* profile;
    const char* folder;
  };
  const Case cases[] = {
      {"default", "zorvek"},         {"", "zorvek"},
      {"testing", "zorvek-testing"}, {"work", "zorvek-work"},
      {"Default", "zorvek-Default"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_folder_name(c.profile, b.dirs), c.folder);
}

// A marker file counts directly in "zorvek" or one folder below it, in any letter case, but not
// two levels down. A "zorvek-testing" folder in the cache or data base overrides the marker.
TEST(Dirs, LegacyTestingLayout) {
  struct Case {
    const char* name;
    const char* marker_file;  // relative to the config base, or ""
    const char* new_folder;   // a "zorvek-testing" folder made under this base, or ""
    bool legacy;
  };
  const Case cases[] = {
      {"no older files", "", "", false},
      {"database in the server folder", "zorvek/zv-server-core/sqlite-testing.db", "", true},
      {"marker directly in zorvek", "zorvek/x-testing.json", "", true},
      {"marker in capitals", "zorvek/zv-server-core/CONFIG-Testing.toml", "", true},
      {"marker two levels down", "zorvek/a/b/sqlite-testing.db", "", false},
      {"new folder in the cache base", "zorvek/zv-server-core/sqlite-testing.db", "cache", false},
      {"new folder in the data base", "zorvek/zv-server-core/sqlite-testing.db", "data", false},
      {"plain file", "zorvek/zv-server-core/sqlite.db", "", false},
  };
  for (const auto& c : cases) {
    // Fresh bases for each case, so that no marker or folder carries over to the next.
    Bases b;
    // Tests the first character, so a case with "" writes no marker.
    if (*c.marker_file) write_file(*b.dirs.config / c.marker_file, "x");
    if (std::string(c.new_folder) == "cache")
      fs::create_directories(*b.dirs.cache / "zorvek-testing");
    if (std::string(c.new_folder) == "data")
      fs::create_directories(*b.dirs.data / "zorvek-testing");
    EXPECT_EQ(uses_legacy_testing_layout("testing", b.dirs), c.legacy) << c.name;
    // The layout concerns the testing profile alone: the same files leave "default" unaffected.
    EXPECT_FALSE(uses_legacy_testing_layout("default", b.dirs)) << c.name;
    EXPECT_EQ(profile_folder_name("testing", b.dirs), c.legacy ? "zorvek" : "zorvek-testing")
        << c.name;
  }
}

// A folder and a symbolic link with marker names do not count, even though the link points to a
// plain file.
TEST(Dirs, OnlyPlainFilesCarryMarkers) {
  Bases b;
  fs::path zorvek = *b.dirs.config / "zorvek";
  fs::create_directories(zorvek / "sqlite-testing.d");  // a folder named like a marker
  write_file(zorvek / "real.txt", "x");
  fs::create_symlink(zorvek / "real.txt", zorvek / "link-testing.db");
  EXPECT_FALSE(has_testing_files(zorvek));
  EXPECT_FALSE(uses_legacy_testing_layout("testing", b.dirs));
  // A plain file inside that folder does count, since the folder is one level below "zorvek" like
  // any other.
  write_file(zorvek / "sqlite-testing.d" / "config-testing.toml", "x");
  EXPECT_TRUE(uses_legacy_testing_layout("testing", b.dirs));
}

TEST(Dirs, ServerFoldersAndDatabasePath) {
  Bases b;
  auto config = server_config_dir("work", b.dirs);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, *b.dirs.config / "zorvek-work" / "zv-server-core");
  EXPECT_TRUE(fs::is_directory(*config));
  EXPECT_EQ(zv::testing::permission_bits(*config), 0700u);

  auto db = db_path("default", b.dirs);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(*db, *b.dirs.data / "zorvek" / "zv-server-core" / "sqlite.db");

  // The marker lies under the config base, yet it moves the database under the data base: the
  // result is "zorvek" with sqlite-testing.db instead of "zorvek-testing" with sqlite.db.
  write_file(*b.dirs.config / "zorvek" / "zv-server-core" / "sqlite-testing.db", "x");
  auto legacy = db_path("testing", b.dirs);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(*legacy, *b.dirs.data / "zorvek" / "zv-server-core" / "sqlite-testing.db");
}

TEST(Dirs, FailuresCarryTheirFixedText) {
  Bases b;
  // A file named "zorvek" blocks the creation of the folder with that name.
  write_file(*b.dirs.data / "zorvek", "a file where the folder should be");
  auto data = server_data_dir("default", b.dirs);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().summary, "Unable to create data dir");
  EXPECT_NE(data.error().text().find("Unable to create data dir: "), std::string::npos);

  // No base is set here, which gives the error with empty text rather than a failed creation.
  BaseDirs none;
  auto unknown = server_config_dir("default", none);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "");

  // The name is refused before it can become part of a path.
  auto unsafe = server_config_dir("../x", b.dirs);
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().summary, "Invalid profile name");
}

}  // namespace
}  // namespace zv::server
