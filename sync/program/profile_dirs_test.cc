/*
 * Pins which profile names are accepted, which profile wins when several sources name one, and
 * which folders and files a profile leads to. The name checks and the choice of profile are plain
 * calls, while the folder tests work in a temporary tree, since the answers there depend on what
 * exists at the time of the call. In the legacy layout test each step builds on the files left by
 * the one before, so the order of its lines matters.
 */
#include "sync/program/profile_dirs.h"

#include <gtest/gtest.h>

#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

TEST(ProfileDirs, ProfileNameRules) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  } cases[] = {
      {"", "profile name must not be empty"},
      {std::string(32, 'a'), std::nullopt},
      {std::string(33, 'a'), "profile name too long (33 chars, max 32)"},
      {"2nd-laptop", std::nullopt},
      {"-x", "profile name must start with a letter or digit, got '-'"},
      {"_x", "profile name must start with a letter or digit, got '_'"},
      {"a b", "invalid character ' ' in profile name"},
      {"aé", "invalid character 'é' in profile name"},
      {"Work", "profile name must be lowercase"},
      {"default", std::nullopt},
      {"testing", std::nullopt},
  };
  // Turns a passed check into nullopt, so that one comparison covers accepted and refused names
  // alike.
  const auto error_of = [](std::string_view name) -> std::optional<std::string> {
    auto checked = check_profile_name(name);
    if (checked) return std::nullopt;
    return checked.error().text();
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name), c.error) << c.name;
  // The length counts bytes, not characters: 17 times the two-byte é makes 34, which is over 32
  // although only 17 characters are seen.
  std::string wide;
  for (int i = 0; i < 17; ++i) wide += "é";
  EXPECT_EQ(error_of(wide), "profile name too long (34 chars, max 32)");
}

TEST(ProfileDirs, ResolveProfile) {
  using O = std::optional<std::string>;
  EXPECT_EQ(resolve_sync_profile(O{}, false, O{}), "default");
  EXPECT_EQ(resolve_sync_profile(O{}, true, O{}), "testing");
  EXPECT_EQ(resolve_sync_profile(O{}, true, O{"work"}), "work");
  // An empty profile counts as not given, so the choice falls through to the environment's "work".
  EXPECT_EQ(resolve_sync_profile(O{""}, false, O{"work"}), "work");
  // The winning name comes back unchanged, capital letter included; refusing it is the job of
  // check_profile_name.
  EXPECT_EQ(resolve_sync_profile(O{"Mine"}, true, O{"work"}), "Mine");
  EXPECT_EQ(resolve_sync_profile(O{""}, false, O{""}), "default");
}

TEST(ProfileDirs, FolderNamesAndLegacyTestingLayout) {
  testing::TempFolders folders;
  BaseFolders bases{folders.root() / "config", folders.root() / "data", folders.root() / "cache"};
  EXPECT_EQ(profile_folder_name(""), "zorvek");
  EXPECT_EQ(profile_folder_name("default"), "zorvek");
  EXPECT_EQ(profile_folder_name("work"), "zorvek-work");
  EXPECT_EQ(profile_folder_name("testing"), "zorvek-testing");
  EXPECT_FALSE(uses_legacy_testing_layout("testing", bases));
  // A marked file one folder down in "zorvek" makes the layout legacy; two down does not.
  testing::make_file(bases.data / "zorvek" / "deep" / "deeper" / "sqlite-testing.db");
  EXPECT_FALSE(uses_legacy_testing_layout("testing", bases));
  // The upper-case name shows that letter case does not matter when the marked file is looked for.
  testing::make_file(bases.data / "zorvek" / "zv-server-core" / "SQLITE-TESTING.DB");
  EXPECT_TRUE(uses_legacy_testing_layout("testing", bases));
  EXPECT_FALSE(uses_legacy_testing_layout("work", bases));
  // In the legacy layout testing shares the plain folder, so its config file name has to tell the
  // two profiles apart.
  EXPECT_EQ(profile_folder_name("testing"), "zorvek");
  EXPECT_EQ(config_file_name("testing"), "config-testing.toml");
  // A testing folder under the cache base alone ends the legacy layout, even though the marked
  // file is still in place.
  std::filesystem::create_directories(bases.cache / "zorvek-testing");
  EXPECT_FALSE(uses_legacy_testing_layout("testing", bases));
  EXPECT_EQ(config_file_name("testing"), "config.toml");
}

TEST(ProfileDirs, SyncFolderAndServerConfigPath) {
  testing::TempFolders folders;
  {
    testing::ScopedEnv env("ZV_SYNC_DIR", "rel/dir");
    EXPECT_EQ(*get_sync_dir(), "rel/dir");
  }
  // A missing and an empty value both give the default folder, and asking for it must not create
  // it.
  for (std::optional<std::string> value :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    testing::ScopedEnv env("ZV_SYNC_DIR", value);
    EXPECT_EQ(*get_sync_dir(), folders.root() / "home" / "ZorvekSync");
    EXPECT_FALSE(std::filesystem::exists(folders.root() / "home" / "ZorvekSync"));
  }
  // Before any profile is stored the profile is "default"; the testing flag picks testing's file.
  EXPECT_EQ(*server_config_path(true),
            folders.root() / "config" / "zorvek-testing" / "zv-server-core" / "config.toml");
  EXPECT_EQ(*server_config_path(false),
            folders.root() / "config" / "zorvek" / "zv-server-core" / "config.toml");
  EXPECT_EQ(*sync_config_dir(), folders.root() / "config" / "zorvek" / "zv-sync");
}

}  // namespace
}  // namespace zv::sync
