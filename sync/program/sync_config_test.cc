/*
 * Checks how the sync program's configuration is parsed, which error texts a wrong value gives,
 * and what loading does to the disk. The first two tests pass text straight to parse_sync_config.
 * The last works in a temporary folder and follows one file through creation, a bad edit and an
 * empty edit, so its steps depend on their order.
 */
#include "sync/program/sync_config.h"

#include <gtest/gtest.h>

#include "sync/program/profile_dirs.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

// Header, dotted key, inline table and quoted key are spellings of the same setting and must read
// alike. A pull outside `daemon` or with a capital P is ignored without an error, as are unknown
// keys and tables.
TEST(SyncConfig, ReadsPullFromTheDaemonTable) {
  struct Case {
    std::string text;
    bool pull;
  } cases[] = {
      {"", false},
      {"# only a comment\n", false},
      {"[daemon]\n", false},
      {"[daemon]\npull = true\n", true},
      {"daemon.pull = true\n", true},
      {"daemon = { pull = true }\n", true},
      {"[daemon]\n\"pull\" = true\n", true},
      {"[daemon]\nPull = true\n", false},
      {"pull = true\n", false},
      {"x = [1, {a = 2}]\n[daemon]\npull = true\nother = \"x\"\n[daemon.extra]\nq = 1\n[[more]]\n",
       true},
      {"daemon = [true]\n", true},
      {"daemon = []\n", false},
      {"daemon = [true, 5]\n", true},
      {"daemon = 1979-05-27\n", false},
  };
  for (const auto& c : cases) {
    auto config = parse_sync_config(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error();
    EXPECT_EQ(config->daemon.pull, c.pull) << c.text;
  }
}

// Each row wrongs one value and expects its type, its printed form and mostly its key. [[daemon]]
// is an array whose first element is a table, hence "map" where a boolean was expected. The last
// two rows fail in the TOML library itself, so they pin only our prefix and the line.
TEST(SyncConfig, TypeErrorsNameTheValueAndTheKey) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"daemon = [1]\n", "invalid type: integer `1`, expected a boolean for key `daemon`"},
      {"[[daemon]]\n", "invalid type: map, expected a boolean for key `daemon`"},
      {"daemon = true\n",
       "invalid type: boolean `true`, expected struct DaemonConfig for key `daemon`"},
      {"daemon = 5\n", "invalid type: integer `5`, expected struct DaemonConfig"},
      {"[daemon]\npull = 1\n",
       "invalid type: integer `1`, expected a boolean for key `daemon.pull`"},
      {"[daemon]\npull = 1.0\n", "invalid type: floating point `1.0`, expected a boolean"},
      {"[daemon]\npull = 1000.0\n", "invalid type: floating point `1000.0`, expected a boolean"},
      {"[daemon]\npull = 1e300\n",
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a boolean"},
      {"[daemon]\npull = -0.00125\n", "invalid type: floating point `-0.00125`, expected a boolean"},
      {"[daemon]\npull = 12.5e-1\n", "invalid type: floating point `1.25`, expected a boolean"},
      {"[daemon]\npull = nan\n", "invalid type: floating point `NaN`, expected a boolean"},
      {"[daemon]\npull = 1979-05-27\n", "invalid type: map, expected a boolean"},
      {"[daemon]\npull = {}\n", "invalid type: map, expected a boolean"},
      {"[daemon]\npull = []\n", "invalid type: sequence, expected a boolean"},
      {"[daemon]\npull = \"yes\"\n", "invalid type: string \"yes\", expected a boolean"},
      {"[daemon]\npull = yes\n", "TOML parse error at line 2"},
      {"[daemon]\npull = true\npull = false\n", "TOML parse error at line 3"},
  };
  for (const auto& c : cases) {
    auto config = parse_sync_config(c.text);
    ASSERT_FALSE(config) << c.text;
    // Searches within the message, because the rows leave out the position and some stop before
    // the key.
    EXPECT_NE(config.error().text().find(c.error), std::string::npos)
        << c.text << ": " << config.error();
  }
  auto placed = parse_sync_config("[daemon]\npull = 1\n");
  // In "pull = 1" the 1 is the eighth character, so the position is that of the value, not of the
  // key.
  EXPECT_NE(placed.error().text().find("at line 2 column 8"), std::string::npos) << placed.error();
}

TEST(SyncConfig, LoadWritesTheDefaultOnceAndNeverRepairs) {
  testing::TempFolders folders;
  // None of the folders below the root exists yet, so loading has to create the whole chain.
  auto dir = folders.root() / "a" / "b" / "zv-sync";
  auto loaded = load_sync_config(dir);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->first.daemon.pull);
  // Ties the default text to its exact length, so an edit to it has to be made here too.
  EXPECT_EQ(kDefaultSyncConfigText.size(), 109u);
  {
    std::ifstream in(loaded->second, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, kDefaultSyncConfigText);
  }
  { std::ofstream(loaded->second, std::ios::trunc) << "[daemon]\npull = \"x\"\n"; }
  // A wrong type makes loading fail, and the read below shows that the bad text stayed as it was.
  EXPECT_FALSE(load_sync_config(dir));
  {
    std::ifstream in(loaded->second, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[daemon]\npull = \"x\"\n");
  }
  { std::ofstream(loaded->second, std::ios::trunc) << ""; }
  // An empty file is still a regular file: it loads as the defaults and is not filled with the
  // default text.
  auto empty = load_sync_config(dir);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::filesystem::file_size(loaded->second), 0u);
  // A folder where the file belongs is left alone.
  auto other = folders.root() / "c";
  // A directory is not a regular file, so loading goes on to the default write and must fail
  // without replacing it.
  std::filesystem::create_directories(other / "config.toml");
  EXPECT_FALSE(load_sync_config(other));
  EXPECT_TRUE(std::filesystem::is_directory(other / "config.toml"));
}

}  // namespace
}  // namespace zv::sync
