/*
 * Runs the commands against a fake shell, a fake registry and a real config file in a temporary
 * directory. The fixture wires these into one Commands object on port 5600, and its helper sends
 * calls as the main window's dashboard unless told otherwise. Tests then look at the answer and at
 * what reached the shell, the registry or the file. The last two tests check the application
 * context and the served pages without the fixture.
 */
#include "desktop/windowed/commands.h"

#include <gtest/gtest.h>

#include "desktop/shell/testing/fake_shell.h"
#include "desktop/windowed/testing/fake_registry.h"
#include "server/testing/temp_dir.h"

namespace zv::desktop {
namespace {

using zv::server::testing::read_file;
using zv::server::testing::TempDir;
using zv::server::testing::write_file;

class CommandsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, whatever this list says: the
  // directory, context, shell and registry must stay declared before autostart_, and autostart_
  // before commands_, which keeps references to them.
  CommandsTest()
      : context_(build_application_context()),
        autostart_(registry_, &shell_, dir_.path() / "config.toml", UserConfig{}),
        commands_(context_, 5600, autostart_, shell_) {
    write_file(dir_.path() / "config.toml", user_config_text(UserConfig{}));
    // The fake menu needs this item, since a later test reads the check mark from it.
    shell_.menu = {autostart_.create_autostart_menu_item()};
  }
  std::optional<CommandAnswer> call(const std::string& command, const std::string& args,
                                    const std::string& window = "main",
                                    const std::string& origin = "http://localhost:5600") {
    return commands_.invoke({command, args, window, origin});
  }
  TempDir dir_;
  ApplicationContext context_;
  testing::FakeShell shell_;
  testing::FakeRegistry registry_;
  StartAtLogin autostart_;
  Commands commands_;
};

// Each row varies the window, the origin or the command, so both gates are tried: "restart_app"
// from the dashboard has a good origin but no grant, while "close_update_progress" from port 5600
// has the grant but a foreign origin.
TEST_F(CommandsTest, OnlyTheWindowsOwnPagesReachTheirCommands) {
  struct Case {
    std::string command, window, origin;
    bool runs;
  } cases[] = {
      {"greet", "main", "http://localhost:5600", true},
      {"greet", "main", "http://127.0.0.1:5600", true},
      {"greet", "main", "http://localhost:5601", false},
      {"greet", "main", "https://example.com", false},
      {"greet", "module-alert", "zv-module-alert://localhost", true},
      {"greet", "module-alert", "http://localhost:5600", false},
      {"greet", "update-progress", "zv-update://localhost", false},
      {"greet", "other", "http://localhost:5600", false},
      {"restart_app", "main", "http://localhost:5600", false},
      {"close_update_progress", "module-alert", "zv-module-alert://localhost", false},
      {"close_update_progress", "update-progress", "zv-update://localhost", true},
      {"close_update_progress", "update-progress", "http://localhost:5600", false},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, R"({"name":"Ada"})", c.window, c.origin);
    // A refused call still has an answer, with ok false; only an unknown name gives none.
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.runs) << c.command << " " << c.window << " " << c.origin;
  }
  EXPECT_FALSE(call("gret", "{}"));  // not the program's: the shell rejects it as unknown
}

TEST_F(CommandsTest, GreetAndArgumentErrors) {
  auto hello = call("greet", R"({"name":"Ada"})");
  EXPECT_EQ(hello->value, "\"Hello, Ada! You've been greeted from C++!\"");
  auto missing = call("greet", "{}");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->value, "invalid args `name` for command `greet`: expected a string");
  // The string "yes" is not converted to a boolean. The call stops before the registration is
  // touched, which the next line confirms.
  EXPECT_FALSE(call("set_autostart_enabled", R"({"enabled":"yes"})")->ok);
  EXPECT_TRUE(registry_.enabled);
}

// The answer is null for good and bad URLs alike, so only the calls recorded by the fake shell
// show the difference. The record is cleared for each URL, or an earlier one could satisfy or
// spoil the check.
TEST_F(CommandsTest, OpenExternalHandsOnlyWebMailAndPhoneLinksToTheSystem) {
  for (std::string url : {"https://example.com/a", "http://x.org", "mailto:a@b.c", "tel:+4912"}) {
    shell_.clear();
    EXPECT_EQ(call("open_external", "{\"url\":\"" + url + "\"}")->value, "null");
    EXPECT_TRUE(shell_.called("open url " + url)) << url;
  }
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "x"}) {
    shell_.clear();
    EXPECT_EQ(call("open_external", "{\"url\":\"" + url + "\"}")->value, "null");
    EXPECT_FALSE(shell_.called("open url")) << url;
  }
}

// One call must change three places together: the registration, the tray item and the line in the
// file. The text searched for includes the table header, so an `enabled` key of another table
// cannot match.
TEST_F(CommandsTest, SetAutostartEnabledChangesFileRegistrationAndCheckMark) {
  EXPECT_EQ(call("get_autostart_enabled", "{}")->value, "true");
  auto off = call("set_autostart_enabled", R"({"enabled":false})");
  ASSERT_TRUE(off->ok) << off->value;
  EXPECT_EQ(off->value, "false");
  EXPECT_FALSE(registry_.enabled);
  EXPECT_FALSE(shell_.menu[0].checked);
  EXPECT_NE(read_file(dir_.path() / "config.toml").find("[autostart]\nenabled = false\n"),
            std::string::npos);
}

TEST(AppContext, OwnCommandsPermissionsAndIcon) {
  ApplicationContext c = build_application_context();
  EXPECT_EQ(c.version, "0.14.0-beta.8");
  EXPECT_EQ(c.default_window_icon.width, 32);
  EXPECT_EQ(c.default_window_icon.height, 32);
  // 32 by 32 pixels at 4 bytes each make 4096 bytes.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  const auto& own = c.manifests.at("__app-acl__").permissions;
  ASSERT_EQ(own.size(), 6u);
  for (const auto& command : own_commands()) {
    // The lookup throws when a command has no permission under its derived identifier, which fails
    // the test. With the count of six checked above, a command added without its permission is
    // noticed here.
    const Permission& p = own.at(permission_identifier(command));
    EXPECT_EQ(p.allow, std::vector<std::string>{command});
    EXPECT_TRUE(p.deny.empty());
  }
  EXPECT_EQ(permission_identifier("set_autostart_enabled"), "allow-set-autostart-enabled");
  // This is the context's own URL rule, which open_external applies in addition to
  // external_url_allowed.
  EXPECT_TRUE(opener_allows(c, "https://a.b/"));
  EXPECT_FALSE(opener_allows(c, "file:///etc"));
}

// The page functions take no request, so the path cannot influence what they return.
TEST(PageSchemes, EveryPathGetsThePage) {
  PageResponse alert = serve_module_alert_page();
  EXPECT_EQ(alert.status, 200);
  EXPECT_EQ(alert.content_type, "text/html; charset=utf-8");
  EXPECT_NE(alert.body.find("No status updates yet."), std::string::npos);
  EXPECT_EQ(serve_update_page().status, 200);
}

}  // namespace
}  // namespace zv::desktop
