/*
 * Checks read_server_config against real files in a temporary folder: which values are taken,
 * which fall back to the defaults and which files fail the whole read. The fixture rewrites one
 * file for each text, and small functions stand in for the profile's path lookup, so the profile's
 * own config is not needed.
 */
#include "sync/program/server_config.h"

#include <gtest/gtest.h>

#include "datastore/testing/sql_test_support.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

namespace fs = std::filesystem;
using datastore::testing::TempDir;

struct ConfigCase {
  const char* text;
  std::optional<std::string> api_key;
  std::uint16_t port;
};

class ServerConfigTest : public ::testing::Test {
 protected:
  // Opening the stream empties the file, so nothing of the previous case remains, and the
  // temporary stream is closed at the end of its statement, before the file is read. The path
  // function can be null because a path is given.
  std::expected<ServerConfig, SyncError> read(bool testing, const char* text) {
    std::ofstream(file_, std::ios::binary) << text;
    return read_server_config(testing, file_, nullptr);
  }
  // Has to stay declared before file_, whose initialiser uses it; members are initialised in the
  // order of their declaration.
  TempDir tmp_;
  fs::path file_ = tmp_.path() / "config.toml";
};

TEST_F(ServerConfigTest, PortAndKeyRules) {
  const std::vector<ConfigCase> cases = {
      {"", std::nullopt, 5600},
      {"port = 5601\n", std::nullopt, 5601},
      {"port = 0\n", std::nullopt, 0},
      {"port = 65535\n", std::nullopt, 65535},
      {"port = 70000\n", std::nullopt, 5600},
      {"port = -1\n", std::nullopt, 5600},
      {"port = \"5601\"\n", std::nullopt, 5600},
      {"port = 5601.0\n", std::nullopt, 5600},
      {"[auth]\napi_key = \"secret\"\n", "secret", 5600},
      {"[auth]\napi_key = \"\"\n", std::nullopt, 5600},
      {"auth = \"secret\"\n", std::nullopt, 5600},
      {"[auth]\napi_key = 5\n", std::nullopt, 5600},
      {"address = \"x\"\nport = 1\n[auth]\napi_key = \"k\"\nother = 1\n", "k", 1},
  };
  for (const ConfigCase& c : cases) {
    auto config = read(false, c.text);
    // A refused value is no read failure, so even the bad ports must give a config.
    ASSERT_TRUE(config.has_value()) << c.text << config.error();
    EXPECT_EQ(config->api_key, c.api_key) << c.text;
    EXPECT_EQ(config->port, c.port) << c.text;
  }
  // A refused port falls back to the default that goes with the testing flag, 5666 here and not
  // 5600.
  EXPECT_EQ(read(true, "port = 70000\n")->port, 5666);
}

TEST_F(ServerConfigTest, MissingFileGivesDefaultsAndBrokenOnesFail) {
  auto missing = read_server_config(false, tmp_.path() / "absent.toml", nullptr);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->port, 5600);
  EXPECT_EQ(missing->api_key, std::nullopt);
  EXPECT_EQ(read_server_config(true, tmp_.path() / "absent.toml", nullptr)->port, 5666);

  auto invalid = read(false, "port = = 1\n");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_FALSE(invalid.error().text().empty());
  // The byte 0xff cannot occur in UTF-8, so the whole file is refused although neither port nor
  // key is concerned.
  EXPECT_FALSE(read(false, "name = \"\xff\"\n").has_value());
  // A folder does exist, so it does not count as a missing file, and reading it as text fails.
  fs::create_directories(tmp_.path() / "dir.toml");
  EXPECT_FALSE(read_server_config(false, tmp_.path() / "dir.toml", nullptr).has_value());
}

TEST_F(ServerConfigTest, WithoutAPathTheProfileFileIsRead) {
  std::ofstream(file_) << "port = 5700\n";
  // Stays empty unless the function is called, so the check below proves both the call and the
  // flag it was given.
  std::optional<bool> asked;
  auto config = read_server_config(true, std::nullopt, [&](bool testing) {
    asked = testing;
    return std::optional<fs::path>(file_);
  });
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->port, 5700);
  EXPECT_EQ(asked, true);
  auto none =
      read_server_config(false, std::nullopt, [](bool) { return std::optional<fs::path>(); });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Could not get zv-server config path");
}

}  // namespace
}  // namespace zv::sync
