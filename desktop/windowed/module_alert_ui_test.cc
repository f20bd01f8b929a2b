/*
 * Checks the alert window's script text, its window handling and its embedded page. A fake shell
 * records each request as a line of text, so the tests compare exact sequences of calls. The page
 * itself is only searched for strings, not run.
 */
#include "desktop/windowed/module_alert_ui.h"

#include <gtest/gtest.h>

#include "desktop/shell/testing/fake_shell.h"

namespace zv::desktop {
namespace {

TEST(ModuleAlert, StatusScriptIsOneGuardedStatementWithJsonStrings) {
  // The quotes and the line break come out escaped, while <b> passes unchanged. The page therefore
  // has to treat the text as plain text, which the last test looks at.
  EXPECT_EQ(module_alert_status_script("zv-a", "line \"1\"\n<b>", false),
            "window.__zvModuleAlert && window.__zvModuleAlert.setStatus(\"zv-a\", "
            "\"line \\\"1\\\"\\n<b>\", \"warning\");");
  EXPECT_EQ(
      module_alert_status_script("zv-a", "ok", true),
      "window.__zvModuleAlert && window.__zvModuleAlert.setStatus(\"zv-a\", \"ok\", \"ok\");");
}

TEST(ModuleAlert, OpensOnceThenBringsTheWindowForward) {
  testing::FakeShell shell;
  update_module_alert(shell, "zv-a", "Back up and running again.", true);
  EXPECT_TRUE(shell.calls().empty());  // a recovery never opens the window
  open_module_alert_window(shell, "zv-a", "Stopped", false);
  ASSERT_TRUE(shell.has_window("module-alert"));
  const WindowDefinition& definition = shell.windows["module-alert"];
  EXPECT_EQ(definition.url, "zv-module-alert://localhost/");
  EXPECT_EQ(definition.title, "Zorvek");
  EXPECT_EQ(definition.width, 440);
  EXPECT_EQ(definition.height, 320);
  EXPECT_TRUE(definition.always_on_top && definition.centered && definition.resizable);
  EXPECT_FALSE(definition.minimizable || definition.maximizable);
  EXPECT_EQ(definition.init_script, module_alert_queue_stub());
  // A second module reuses the open window: show, focus and eval follow in that order, with no
  // second create.
  open_module_alert_window(shell, "zv-b", "Stopped", false);
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{
                "create window module-alert",
                "eval module-alert " + module_alert_status_script("zv-a", "Stopped", false),
                "show module-alert", "focus module-alert",
                "eval module-alert " + module_alert_status_script("zv-b", "Stopped", false)}));
}

TEST(ModuleAlert, PageCarriesItsTexts) {
  std::string_view page = module_alert_page();
  // The doubled backslash looks for the escape sequence as it is spelled in the page's script, not
  // for the apostrophe it stands for.
  for (const char* text :
       {"A module stopped", "Some modules stopped", "Modules are running again",
        "Everything recovered. You can close this window.", "No status updates yet.", "Restarting",
        "Running", "Stopped", "Couldn\\u2019t restart", "Open log folder", "__flush",
        ".textContent = text"}) {
    EXPECT_NE(page.find(text), std::string_view::npos) << text;
  }
  // Together with the ".textContent = text" entry above, this pins that messages are put into the
  // page as text and not parsed as markup.
  EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
}

}  // namespace
}  // namespace zv::desktop
