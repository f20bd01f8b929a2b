/*
 * Drives zv-desktop through the tray of one shared session and judges it by files that small shell
 * scripts append to. gui_test_main has to run first, since the fixture and gui_session() reach the
 * session through one global pointer. For each test, SetUp prepares the folders and a default
 * opener, module() adds scripts, and launch() puts their folder first in PATH. The expect helpers
 * then click a tray item and poll the files or the menu until the effect shows.
 */
#include "tests/desktop_gui.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Borrowed from a local of gui_test_main: null before that assignment, and valid while the tests
// run.
GuiSession* g_session = nullptr;

}  // namespace

GuiSession& gui_session() { return *g_session; }

// Direct children only, in menu order: an item "A", a separator and an item "B" give {"A", "-",
// "B"}.
std::vector<std::string> labels(const TrayMenuNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) out.push_back(c.type == "separator" ? "-" : c.label);
  return out;
}

void DesktopGuiTest::SetUp() {
  g_session->reset_items();
  bin_ = home_.root() / "bin";
  fs::create_directories(bin_);
  record_ = home_.root() / "record";
  opened_ = home_.root() / "opened";
  fs::path opener = bin_ / "test-opener";
  zv::testing::write_program(opener, "#!/bin/sh\necho \"$1\" >> '" + opened_.string() + "'\n");
  fs::create_directories(home_.data() / "applications");
  // The launcher puts the address in place of %u, so it reaches the opener script as $1.
  std::ofstream(home_.data() / "applications" / "zv-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener.string()
      << " %u\nMimeType=inode/directory;x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(home_.config() / "mimeapps.list")
      << "[Default Applications]\ninode/directory=zv-test-opener.desktop\n"
      << "x-scheme-handler/https=zv-test-opener.desktop\n"
      << "x-scheme-handler/http=zv-test-opener.desktop\n";
}

void DesktopGuiTest::module(const std::string& name, const std::string& body) {
  fs::path p = bin_ / name;
  // A shell runs its trap only after the foreground command returns, so a body that must answer
  // SIGTERM promptly should block in `wait`.
  zv::testing::write_program(p, "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"" + name +
                                    " started\" >> '" + record_.string() + "'\ntrap 'echo \"" +
                                    name + " stopped\" >> '" + record_.string() +
                                    "'; exit 1' TERM\n" + body + "\n");
}

std::unique_ptr<Process> DesktopGuiTest::launch(const std::vector<std::string>& args) {
  // No update check leaves the machine, whatever endpoint the build was given; the C locale of
  // minimal installs and services.
  auto env = home_.environment({{"PATH", bin_.string() + ":/usr/bin:/bin"},
                                {"ZV_DISABLE_AUTO_UPDATE", "1"},
                                {"LANG", "C"},
                                {"LC_ALL", ""},
                                {"LC_CTYPE", ""},
                                {"LC_MESSAGES", ""},
                                {"LANGUAGE", ""}});
  std::vector<std::string> all = args;
  all.push_back("--port");
  all.push_back(std::to_string(port_));
  return std::make_unique<Process>(program_path("zv-desktop"), all, env, home_.root());
}

std::optional<TrayMenuNode> DesktopGuiTest::menu_when(
    const std::function<bool(const TrayMenuNode&)>& pred, std::chrono::seconds timeout) {
  // The deadline is checked only between queries, so the last one can run past it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto menu = g_session->tray_menu(2s);
    if (menu && pred(*menu)) return menu;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A missing label counts as "not yet", so an item that appears late is waited for too.
bool DesktopGuiTest::check_state_is(const std::string& label, int state) {
  return menu_when([&](const TrayMenuNode& m) {
           const TrayMenuNode* n = m.find(label);
           return n && n->toggle_state == state;
         })
      .has_value();
}

bool DesktopGuiTest::file_has(const fs::path& file, const std::string& text) {
  return wait_for_file_text(file, text, 10s);
}

void DesktopGuiTest::expect_folders_open() {
  ASSERT_TRUE(g_session->click("Open config folder"));
  EXPECT_TRUE(file_has(opened_, (home_.config() / "zorvek" / "zv-desktop").string()));
  ASSERT_TRUE(g_session->click("Open log folder"));
  EXPECT_TRUE(file_has(opened_, (home_.cache() / "zorvek" / "Logs" / "zv-desktop").string()));
}

void DesktopGuiTest::expect_module_toggles(const std::string& name) {
  ASSERT_TRUE(g_session->click(name));
  EXPECT_TRUE(file_has(record_, name + " started"));
  // The check mark must be on before the second click, which would otherwise toggle from an
  // unknown state.
  ASSERT_TRUE(check_state_is(name, 1));
  ASSERT_TRUE(g_session->click(name));
  EXPECT_TRUE(file_has(record_, name + " stopped"));
  ASSERT_TRUE(check_state_is(name, 0));
}

int gui_test_main(int argc, char** argv) {
  // Takes the arguments before InitGoogleTest removes its own flags from them.
  ensure_private_session_bus(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  GuiSession session;
  g_session = &session;
  return RUN_ALL_TESTS();
}

}  // namespace zv::e2e
