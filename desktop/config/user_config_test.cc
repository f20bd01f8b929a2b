/*
 * Checks the text form of the settings in both directions: what user_config_text writes, and what
 * parse_user_config accepts or refuses. The writing tests hand their own output back to the parser
 * and compare the whole UserConfig, so a change to one side that the other does not follow fails
 * here. The tests work on strings; write_config_file and the configuration loaded by user_config()
 * are not used.
 */
#include "desktop/config/user_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"

namespace zv::desktop {
namespace {

TEST(UserConfig, DefaultTextIsExact) {
  // Must come before the constructor below, which fills discovery_paths from
  // default_discovery_paths(); the expected paths start with this HOME.
  zv::platform::set_env("HOME", "/home/a");
  UserConfig config;
  // The two lists are laid out differently: discovery_paths has a comma after its last entry,
  // modules has none. With module_args empty, no [module_args] table is written.
  EXPECT_EQ(user_config_text(config),
            "port = 5600\n"
            "discovery_paths = [\n"
            "  \"/home/a/zv-modules\",\n"
            "  \"/home/a/.local/lib/Zorvek-Desktop\",\n"
            "  \"/home/a/.local/lib/Zorvek\",\n"
            "]\n"
            "\n"
            "[autostart]\n"
            "enabled = true\n"
            "minimized = true\n"
            "modules = [\n"
            "  \"zv-watcher-afk\",\n"
            "  \"zv-watcher-window\",\n"
            "  { name = \"zv-sync\", args = \"daemon\" }\n"
            "]\n"
            "\n"
            "[updates]\n"
            "auto_download = true\n");
  auto back = parse_user_config(user_config_text(config));
  // Asserts rather than expects, because the next line dereferences the result, which is undefined
  // when it holds an error.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, config);
}

TEST(UserConfig, EmptyListsAndModuleArgs) {
  UserConfig config;
  // The constructor has already put default entries into both lists, so the empty case has to be
  // made by hand.
  config.discovery_paths.clear();
  config.autostart.modules.clear();
  // Given out of order on purpose: std::map sorts its keys, so the text checked below has zv-sync
  // before zv-watcher-window.
  config.module_args = {{"zv-watcher-window", "-v"}, {"zv-sync", "daemon --x"}};
  std::string text = user_config_text(config);
  // An empty discovery_paths stays on one line and is followed by two blank lines, while an empty
  // modules list still opens and closes on separate lines.
  EXPECT_NE(text.find("port = 5600\ndiscovery_paths = []\n\n\n[autostart]\n"), std::string::npos);
  EXPECT_NE(text.find("modules = [\n]\n"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with("auto_download = true\n\n[module_args]\n\"zv-sync\" = \"daemon --x\"\n"
                     "\"zv-watcher-window\" = \"-v\"\n"));
  EXPECT_EQ(parse_user_config(text).value(), config);
}

TEST(UserConfig, EscapesReadBack) {
  UserConfig config;
  // A raw quote or backslash would end or alter a TOML string, and a raw newline or 0x01 is not
  // allowed in a single-line one, so the writer has to escape them.
  config.discovery_paths = {"C:\\mods\\\"q\"", "tab\there", "line\nfeed\x01"};
  config.autostart.modules = {ModuleEntryFull{"a\"b", "x\\y"}};
  // Keys of module_args need the same escaping as values, hence the quote inside this one.
  config.module_args = {{"k\"ey", "v\\al"}};
  std::string text = user_config_text(config);
  // Every backslash is doubled and every quote gets one in front: the value C:\mods\"q" is written
  // as "C:\\mods\\\"q\"".
  EXPECT_NE(text.find("\"C:\\\\mods\\\\\\\"q\\\"\""), std::string::npos);
  auto back = parse_user_config(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, config);
}

TEST(UserConfig, ReadingRules) {
  // Goes last in each text that uses it: in TOML, a key after the [autostart] header would belong
  // to that table and no longer to the top level. Its enabled = false differs from the default,
  // which proves the value was read.
  const std::string tail =
      "[autostart]\nenabled = false\nminimized = true\n"
      "modules = [\"zv-watcher-afk\", { name = \"zv-sync\" }]\n";
  // The unknown key theme is skipped without an error, and the absent updates and module_args
  // tables keep their defaults.
  auto ok = parse_user_config("port = 5700\ndiscovery_paths = []\ntheme = \"dark\"\n" + tail);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->port, 5700);
  EXPECT_FALSE(ok->autostart.enabled);
  EXPECT_TRUE(ok->updates.auto_download);
  EXPECT_TRUE(ok->module_args.empty());
  ASSERT_EQ(ok->autostart.modules.size(), 2u);
  // A table without args still reads as ModuleEntryFull, not as a bare name; std::get would throw
  // on the other alternative.
  EXPECT_EQ(std::get<ModuleEntryFull>(ok->autostart.modules[1]), (ModuleEntryFull{"zv-sync", ""}));

  // Port shows three kinds of refusal: 70000 exceeds the 65535 a u16 can hold, "5600" is a string,
  // and 0 fits the type but is refused all the same.
  struct Case {
    std::string text;
    std::string error_part;
  } bad[] = {
      {"discovery_paths = []\n" + tail, "missing field `port`"},
      {"port = 5600\n" + tail, "missing field `discovery_paths`"},
      {"port = 5600\ndiscovery_paths = []\n", "missing field `autostart`"},
      {"port = 70000\ndiscovery_paths = []\n" + tail, "expected u16"},
      {"port = \"5600\"\ndiscovery_paths = []\n" + tail, "expected u16"},
      {"port = 0\ndiscovery_paths = []\n" + tail, "port"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = true\nminimized = true\n"
       "modules = [42]\n",
       "data did not match any variant of untagged enum ModuleEntry"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nminimized = true\nmodules = []\n",
       "missing field `enabled`"},
      {"port = 5600\nport = 5601\ndiscovery_paths = []\n" + tail, ""},
      {"port = 5600\ndiscovery_paths = []\nupdates = 3\n" + tail, "struct UpdatesConfig"},
      {"port = 5600\ndiscovery_paths = []\nautostart = 1\n", "struct AutostartConfig"},
      {"port = [\n", ""},
      // Values are read in the order of the text; an absent field is reported only when every
      // present one has been read.
      {"discovery_paths = []\n[autostart]\nenabled = true\nminimized = true\nmodules = [42]\n",
       "data did not match any variant of untagged enum ModuleEntry"},
      {"discovery_paths = 1\nport = \"x\"\n", "expected a sequence"},
      {"port = \"x\"\ndiscovery_paths = 1\n", "expected u16"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nmodules = 1\n", "expected a sequence"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nmodules = []\n", "missing field `enabled`"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = true\nmodules = []\n",
       "missing field `minimized`"},
      {"port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = true\nminimized = true\n",
       "missing field `modules`"},
      {"port = 5600\n[autostart]\nenabled = 1\n", "expected a boolean"},
  };
  for (const auto& c : bad) {
    auto r = parse_user_config(c.text);
    // Prints the text that was wrongly accepted and leaves the test, since error() below may only
    // be read from a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace zv::desktop
