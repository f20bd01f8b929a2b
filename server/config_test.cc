/*
 * Checks the server configuration from its default text up to the full start-up load. The Config
 * tests give the profile as an argument and work on TOML strings or on paths under a temporary
 * folder. ConfigLoad goes through try_load_config instead, which sets the process's profile cell,
 * and then follows the database path and the device id that depend on the same profile and XDG
 * folders.
 */
#include "server/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/env.h"
#include "server/device_id.h"
#include "server/dirs.h"
#include "server/profile.h"
#include "server/testing/temp_dir.h"

namespace zv::server {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The comparison is exact, so a new field in the rendered record changes this text. Blank
// separator lines are commented out as well, which is why a lone "#" stands before each table.
// Neither testing nor api_key appears in the text.
TEST(Config, DefaultFileIsNineCommentedLines) {
  EXPECT_EQ(default_config_file_text("default"),
            "### DEFAULT SETTINGS ###\n"
            "#address = \"127.0.0.1\"\n"
            "#port = 5600\n"
            "#cors = []\n"
            "#cors_regex = []\n"
            "#\n"
            "#[auth]\n"
            "#\n"
            "#[custom_static]\n");
  std::string testing = default_config_file_text("testing");
  // The newlines on both sides pin a whole line: "#port = 56660" would not match.
  EXPECT_NE(testing.find("\n#port = 5666\n"), std::string::npos);
}

TEST(Config, DefaultsFollowTheProfile) {
  auto plain = ZVConfig::defaults_for("default");
  EXPECT_EQ(plain.address, "127.0.0.1");
  EXPECT_EQ(plain.port, 5600);
  EXPECT_FALSE(plain.testing);
  EXPECT_TRUE(plain.cors.empty());
  EXPECT_FALSE(plain.auth.api_key.has_value());
  auto testing = ZVConfig::defaults_for("testing");
  EXPECT_EQ(testing.port, 5666);
  EXPECT_TRUE(testing.testing);
}

// Every line of the default file is a comment, so parsing it must fall back to the defaults of the
// profile passed in. "work" stands for a custom profile. port_in_file stays false because "#port =
// 5600" does not count as giving a port.
TEST(Config, ReadingTheDefaultFileGivesTheDefaults) {
  for (const char* profile : {"default", "testing", "work"}) {
    auto parsed = parse_config(default_config_file_text(profile), profile);
    ASSERT_TRUE(parsed.has_value()) << profile;
    auto want = ZVConfig::defaults_for(profile);
    EXPECT_EQ(parsed->port, want.port);
    EXPECT_EQ(parsed->testing, want.testing);
    EXPECT_EQ(parsed->address, want.address);
    EXPECT_FALSE(parsed->port_in_file);
  }
}

TEST(Config, FileValues) {
  // One text covers several rules. The key "unknown" and the extra key "other" in [auth] are
  // ignored rather than refused, and custom_static is accepted as an inline table.
  auto c = parse_config(
      "port = 8080\n"
      "unknown = [1, 2]\n"
      "testing = true\n"
      "address = \"0.0.0.0\"\n"
      "cors = [\"http://a.test\"]\n"
      "cors_regex = [\"^x$\", \"y\"]\n"
      "custom_static = { one = \"/srv/one\", two = \"/srv/two\" }\n"
      "[auth]\n"
      "api_key = \"\"\n"
      "other = 3\n",
      "default");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->port, 8080);
  EXPECT_TRUE(c->port_in_file);
  // The text says testing = true, but the profile passed in is "default", and the profile decides.
  EXPECT_FALSE(c->testing);
  EXPECT_EQ(c->address, "0.0.0.0");
  EXPECT_EQ(c->cors, std::vector<std::string>{"http://a.test"});
  EXPECT_EQ(c->cors_regex, (std::vector<std::string>{"^x$", "y"}));
  ASSERT_TRUE(c->auth.api_key.has_value());
  EXPECT_EQ(*c->auth.api_key, "");
  EXPECT_EQ(c->custom_static.size(), 2u);
  EXPECT_EQ(c->custom_static.at("two"), "/srv/two");

  // An [auth] table without api_key is valid and leaves the key unset.
  auto no_key = parse_config("[auth]\n", "default");
  ASSERT_TRUE(no_key.has_value());
  EXPECT_FALSE(no_key->auth.api_key.has_value());
  auto empty = parse_config("", "testing");
  ASSERT_TRUE(empty.has_value());
  // With no port in the text, the value comes from the "testing" profile, so it is 5666 and not
  // 5600.
  EXPECT_EQ(empty->port, 5666);
}

// A known key with a bad value fails the whole load instead of falling back to its default. The
// texts cover ports outside the 16-bit range (70000 is above 65535, -1 below 0), wrong types, a
// key or table given twice, and an array that is never closed.
TEST(Config, UnreadableFilesAreRefused) {
  const char* bad[] = {
      "port = 70000\n",        "port = -1\n",
      "port = \"5600\"\n",     "cors = \"http://a.test\"\n",
      "cors = [1]\n",          "port = 1\nport = 2\n",
      "[auth]\n[auth]\n",      "auth = 3\n",
      "[auth]\napi_key = 5\n", "[custom_static]\nx = 1\n",
      "address = [\n",
  };
  for (const char* text : bad) {
    auto c = parse_config(text, "default");
    ASSERT_FALSE(c.has_value()) << text;
    EXPECT_EQ(c.error().summary, "Failed to parse config file") << text;
    // rfind with position 0 can match only at the start, so this is a prefix test. The parser's
    // own description after the colon is left open.
    EXPECT_EQ(c.error().text().rfind("Failed to parse config file: ", 0), 0u) << text;
  }
}

TEST(Config, FirstStartWritesAPrivateDefaultFileLaterStartsOnlyRead) {
  TempDir tmp;
  // Neither parent folder exists yet, so the first read has to create both before it can write the
  // file.
  fs::path path = tmp.path() / "conf" / "zv-server-core" / "config.toml";
  auto first = read_or_create_config(path, "default");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(read_file(path), default_config_file_text("default"));
  EXPECT_EQ(zv::testing::permission_bits(path), 0600u);
  EXPECT_EQ(zv::testing::permission_bits(path.parent_path()), 0700u);

  // Replacing the default text shows that the second call reads what is there. Had it written the
  // defaults again, the port would be 5600 and the text below would differ.
  write_file(path, "port = 1234\n");
  auto second = read_or_create_config(path, "default");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->port, 1234);
  EXPECT_EQ(read_file(path), "port = 1234\n");
}

TEST(Config, FileSystemFailuresCarryTheirFixedText) {
  TempDir tmp;
  // A folder takes the place of the file. It is not a regular file, so the code tries to create
  // one there and fails at that step.
  fs::create_directories(tmp.path() / "config.toml");
  auto folder = read_or_create_config(tmp.path() / "config.toml", "default");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().summary, "Unable to create config file");

  // The byte 0xff never occurs in UTF-8, so the load stops before the TOML is parsed, with a
  // summary different from that of a parse error. The file must keep its bytes.
  write_file(tmp.path() / "bad.toml", "address = \"\xff\"\n");
  auto bytes = read_or_create_config(tmp.path() / "bad.toml", "default");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().summary, "Failed to read config as a string");
  EXPECT_EQ(read_file(tmp.path() / "bad.toml"), "address = \"\xff\"\n");

  // A regular file where the parent folder should be makes the folder step fail, before the config
  // file itself is tried.
  write_file(tmp.path() / "dir-as-file", "x");
  auto parent = read_or_create_config(tmp.path() / "dir-as-file" / "config.toml", "default");
  ASSERT_FALSE(parent.has_value());
  EXPECT_EQ(parent.error().summary, "Unable to create config dir");
}

}  // namespace
}  // namespace zv::server

namespace zv::server {
namespace {

// The whole start-up sequence under temporary XDG folders: configuration, database path and
// device id land in the profile's folders. The only test of this program that sets the profile.
TEST(ConfigLoad, StartUpSequenceUnderXdgFolders) {
  // The variables must be set before the first load, because the base folders are looked up from
  // them when a path is needed.
  TempDir tmp;
  zv::platform::set_env("XDG_CONFIG_HOME", (tmp.path() / "config").c_str());
  zv::platform::set_env("XDG_DATA_HOME", (tmp.path() / "data").c_str());
  zv::platform::set_env("XDG_CACHE_HOME", (tmp.path() / "cache").c_str());
  auto config = try_load_config("work", std::nullopt);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  // The load has put "work" in the profile cell. get_device_id below takes no profile and finds
  // its folder through that cell.
  EXPECT_EQ(get_profile(), "work");
  EXPECT_EQ(config->port, 5600);
  fs::path file = tmp.path() / "config" / "zorvek-work" / "zv-server-core" / "config.toml";
  EXPECT_EQ(read_file(file), default_config_file_text("work"));
  // The second load takes the same profile again and must succeed, reading the edited file without
  // touching it.
  write_file(file, "port = 7000\n");
  auto again = try_load_config("work", std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->port, 7000);
  EXPECT_EQ(read_file(file), "port = 7000\n");

  auto db = db_path("work");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(*db, tmp.path() / "data" / "zorvek-work" / "zv-server-core" / "sqlite.db");
  auto id = get_device_id();
  ASSERT_TRUE(id.has_value()) << id.error();
  // The returned id must be exactly the text on disk, and the next call must return the same one
  // rather than make another.
  EXPECT_EQ(read_file(tmp.path() / "data" / "zorvek-work" / "zv-server-core" / "device_id"), *id);
  EXPECT_EQ(*get_device_id(), *id);

  // An explicit path replaces only the choice of file. It is still created when missing.
  auto explicit_path = try_load_config("work", tmp.path() / "elsewhere.toml");
  ASSERT_TRUE(explicit_path.has_value());
  EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere.toml"));
}

}  // namespace
}  // namespace zv::server
