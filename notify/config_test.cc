/*
 * Tests the reading, writing and choosing of configurations. The text and JSON cases work purely
 * in memory, while the last test runs `load_config` on real files in a temporary folder.
 * `default_config` is the common yardstick: absent keys, empty input and a newly created file must
 * all lead back to it, and `kDefaultFile` fixes its written form.
 */
#include "notify/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "models/json.h"
#include "testing/temp_dir.h"

namespace zv::notify {
namespace {

namespace fs = std::filesystem;

// The exact bytes of a newly created file, compared as a whole, so a change to the default alerts,
// the key order or the array layout has to be made here too.
constexpr std::string_view kDefaultFile = R"(hourly_checkins = true
new_day_greetings = true
server_monitoring = true
productivity_score = true
http_port = 0

[[alerts]]
category = "All"
label = "All"
thresholds_minutes = [
    60,
    120,
    240,
    360,
    480,
]
positive = false

[[alerts]]
category = "Media > Social Media"
label = "🐦 Social Media"
thresholds_minutes = [
    15,
    30,
    60,
]
positive = false

[[alerts]]
category = "Media"
label = "📺 Media"
thresholds_minutes = [
    30,
    60,
    120,
    240,
]
positive = false

[[alerts]]
category = "Work"
label = "💼 Work"
thresholds_minutes = [
    15,
    30,
    60,
    120,
    240,
]
positive = true
)";

TEST(ConfigTest, DefaultFileTextAndReadBack) {
  auto text = config_to_toml(default_config());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultFile);
  auto back = config_from_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, default_config());
  // The size counts UTF-8 bytes, not characters: 4 for the emoji, 1 for the space and 12 for
  // "Social Media" make 17.
  EXPECT_EQ(default_config().alerts[1].label->size(), 17u);
}

TEST(ConfigTest, TomlReads) {
  auto empty = config_from_toml("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_config());

  auto no_alerts = config_from_toml("alerts = []\n");
  ASSERT_TRUE(no_alerts);
  EXPECT_TRUE(no_alerts->alerts.empty());

  auto port = config_from_toml("http_port = 5667\n");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->http_port, 5667);
  // Naming one key leaves the others at their defaults, including the whole alert list.
  EXPECT_EQ(port->alerts, default_config().alerts);

  // A switch below an alert section belongs to the alert and is ignored there.
  auto below = config_from_toml(
      "[[alerts]]\ncategory = \"Work\"\nthresholds_minutes = [0]\npositive = true\n"
      "hourly_checkins = false\nunknown = 3\n");
  ASSERT_TRUE(below) << below.error();
  EXPECT_TRUE(below->hourly_checkins);
  ASSERT_EQ(below->alerts.size(), 1u);
  EXPECT_FALSE(below->alerts[0].label);

  auto empty_label = config_from_toml(
      "[[alerts]]\ncategory = \"W\"\nlabel = \"\"\nthresholds_minutes = []\npositive = false\n");
  ASSERT_TRUE(empty_label);
  // An empty label is kept as a present value and is not folded into "no label".
  EXPECT_EQ(empty_label->alerts[0].label, std::optional<std::string>(""));
}

// Each needle is a part of the message that identifies the problem, so the wording around it may
// change. The first three inputs each lack a required field, and the third lacks them all, which
// shows that `category` is reported first. The last one is a syntax error and must name its line.
TEST(ConfigTest, TomlFailures) {
  struct Case {
    const char* text;
    const char* needle;
  } cases[] = {
      {"[[alerts]]\ncategory = \"W\"\nthresholds_minutes = [1]\n", "missing field `positive`"},
      {"[[alerts]]\ncategory = \"W\"\npositive = true\n", "missing field `thresholds_minutes`"},
      {"[[alerts]]\n", "missing field `category`"},
      {"http_port = 65536\n", "expected u16"},
      {"http_port = -1\n", "expected u16"},
      {"http_port = 5667.0\n", "expected u16"},
      {"http_port = \"5667\"\n", "expected u16"},
      {"[[alerts]]\ncategory = \"W\"\nthresholds_minutes = [-1]\npositive = true\n",
       "expected u64"},
      {"hourly_checkins = 1\n", "expected a boolean"},
      {"alerts = 3\n", "expected a sequence"},
      {"http_port = = 3\n", "line 1"},
  };
  for (const Case& c : cases) {
    auto r = config_from_toml(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().text().find(c.needle), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(ConfigTest, JsonReads) {
  auto only_port = config_from_json(models::parse_json(R"({"http_port":5667})").value());
  ASSERT_TRUE(only_port);
  EXPECT_EQ(only_port->http_port, 5667);
  EXPECT_EQ(only_port->alerts, default_config().alerts);
  // An object with only unknown keys is still a valid configuration and equals the defaults.
  auto foreign = config_from_json(models::parse_json(R"({"message":"x"})").value());
  ASSERT_TRUE(foreign);
  EXPECT_EQ(*foreign, default_config());
  // The threshold is 2^64 - 1, the largest unsigned value. Reading accepts it, although
  // `config_to_toml` would refuse to write it.
  auto null_label = config_from_json(models::parse_json(
      R"({"alerts":[{"category":"A","label":null,"thresholds_minutes":[18446744073709551615],"positive":false}]})").value());
  ASSERT_TRUE(null_label);
  EXPECT_FALSE(null_label->alerts[0].label);

  // The first entry is a JSON string that holds TOML text; it is refused for its kind and its
  // content is not parsed. The null entries show that null does not stand for an absent key in
  // these fields.
  const char* failing[] = {R"("http_port = 1")",
                           "5",
                           R"({"hourly_checkins":null})",
                           R"({"http_port":null})",
                           R"({"alerts":{}})",
                           R"({"http_port":5667.0})"};
  for (const char* text : failing) {
    EXPECT_FALSE(config_from_json(models::parse_json(text).value())) << text;
  }
  // A bare `NotificationConfig{}` has no alerts, while the defaults have four. An empty alert list
  // in the result therefore proves that the local configuration was returned, and not the
  // defaults.
  auto as_string = choose_config(models::Json("hourly_checkins = false"), NotificationConfig{});
  EXPECT_TRUE(as_string.alerts.empty());  // the local configuration stays
  // An empty object is a valid setting, so here the defaults replace the local configuration.
  EXPECT_EQ(choose_config(models::Json::object(), NotificationConfig{}), default_config());
  EXPECT_TRUE(choose_config(models::Json(nullptr), NotificationConfig{}).alerts.empty());
  EXPECT_TRUE(
      choose_config(std::unexpected(std::string("down")), NotificationConfig{}).alerts.empty());
}

TEST(ConfigTest, LoadCreatesOnlyAMissingFile) {
  zv::testing::TempDir tmp("zv-notify-config-");
  fs::path dir = tmp.path();
  // Neither `a` nor `b` exists yet, so the load has to create both folders before it can write the
  // file.
  fs::path file = dir / "a" / "b" / "config.toml";
  auto created = load_config(file);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, default_config());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, kDefaultFile);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);

  // A present file, even a broken one, is read and never written over.
  std::ofstream(file, std::ios::trunc) << "http_port = [";
  auto broken = load_config(file);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(
      broken.error().text().starts_with("Failed to parse config file " + file.string() + ": "));
  std::ifstream again(file);
  // The broken text is still there unchanged after the failed load, so the user's file can be
  // repaired by hand.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "http_port = [");

  // The byte 0xff cannot occur in UTF-8. The failure must come from the reading step, before any
  // TOML parsing, which is why the message says "read" and not "parse".
  std::ofstream(file, std::ios::trunc) << "\xff";
  auto not_utf8 = load_config(file);
  ASSERT_FALSE(not_utf8);
  EXPECT_TRUE(not_utf8.error().text().starts_with("Failed to read config file"));

  // An empty file is present, so it is read and not refilled; with no keys in it the result is the
  // defaults.
  std::ofstream(file, std::ios::trunc) << "";
  auto empty = load_config(file);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_config());

  // A folder is no configuration file: it is not read as an empty one.
  auto folder = load_config(dir / "a");
  // The path exists, so no default is written, and the system's own reason has to appear at the
  // end of the message.
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(),
            "Failed to read config file " + (dir / "a").string() + ": Is a directory");
}

}  // namespace
}  // namespace zv::notify
