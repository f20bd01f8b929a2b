// zv-desktop --mini, tried as a person would: on a display and a session bus of the test's own,
// through the tray menu that the desktop's status-notifier host would show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/port.h"
#include "tests/desktop_gui.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GuiSession* g_session = nullptr;

class Mini : public DesktopGuiTest {
 protected:
  void SetUp() override {
    g_session = &gui_session();
    DesktopGuiTest::SetUp();
  }
  std::unique_ptr<Process> launch() { return DesktopGuiTest::launch({"--mini"}); }
  // A configuration, not written by a first run, that starts the module `name` alone.
  void start_only(const std::string& name) {
    fs::create_directories(home_.config() / "zorvek" / "zv-desktop");
    std::ofstream(home_.config() / "zorvek" / "zv-desktop" / "config.toml")
        << "port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = false\nminimized = true\n"
           "modules = [\""
        << name << "\"]\n";
  }
};

// Another program holds the database's write lock: the store's final commit cannot happen, and
// the end says so by its exit code, as the daemon's does.
TEST_F(Mini, AFinalCommitThatCannotHappenEndsWithOne) {
  {
    auto first = launch();  // creates the database
    ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << first->err();
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(30s), 0) << first->err();
  }
  sqlite3* holder = nullptr;
  const fs::path db = home_.data() / "zorvek" / "zv-server-core" / "sqlite.db";
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto desktop = launch();
  ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << desktop->err();
  auto stuck = std::async(std::launch::async, [port = port_] {
    return http_request(port, "POST", "/api/0/buckets/waits",
                        R"({"client":"c","type":"t","hostname":"h"})");
  });
  EXPECT_EQ(stuck.wait_for(1500ms), std::future_status::timeout) << "the store was not held";
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 1) << desktop->err();
  EXPECT_NE(stuck.get().status, 200);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(Mini, TheTrayServesTheDashboardTogglesModulesAndQuits) {
  module("zv-steady", "while true; do sleep 0.1; done");
  module("zv-other", "while true; do sleep 0.1; done");
  size_t notified = g_session->notifications().size();
  auto desktop = launch();

  auto menu = menu_when([](const TrayMenuNode& m) {
    const TrayMenuNode* modules = m.find("Modules");
    return modules && modules->children.size() == 2;
  });
  ASSERT_TRUE(menu) << desktop->err();
  EXPECT_EQ(labels(*menu),
            (std::vector<std::string>{"Open Dashboard", "-", "Modules", "-", "Open config folder",
                                      "Open log folder", "-", "Quit Zorvek"}));
  EXPECT_EQ(labels(*menu->find("Modules")), (std::vector<std::string>{"zv-other", "zv-steady"}));
  EXPECT_EQ(menu->find("zv-steady")->toggle_state, -1);  // never started: no check mark
  EXPECT_TRUE(wait_for_http(port_, "/api/0/info", 10s));
  for (int i = 0; i < 100; ++i) {
    if (g_session->notifications().find("Welcome to Zv-Desktop!", notified) != std::string::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(g_session->notifications().find(
                "Welcome to Zv-Desktop! Use the tray icon to open the dashboard.", notified),
            std::string::npos);

  // A module toggle: started with its check mark, then stopped.
  expect_module_toggles("zv-steady");

  // The dashboard opens in the default browser; the folders in the default handler.
  ASSERT_TRUE(g_session->click("Open Dashboard"));
  EXPECT_TRUE(file_has(opened_, "http://localhost:" + std::to_string(port_) + "/"));
  expect_folders_open();

  // Quit stops the running module and ends with 0.
  ASSERT_TRUE(g_session->click("zv-other"));
  EXPECT_TRUE(file_has(record_, "zv-other started"));
  ASSERT_TRUE(check_state_is("zv-other", 1));
  ASSERT_TRUE(g_session->click("Quit Zorvek"));
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
  EXPECT_TRUE(file_has(record_, "zv-other stopped"));
  EXPECT_TRUE(wait_for_file_text(desktop_log(home_), "Running zv-desktop mini mode at", 1s));
}

TEST_F(Mini, AServerThatFailsIsToldInANotificationAndEndsWithOne) {
  // An address of no interface of this machine: the server cannot bind it.
  fs::create_directories(home_.config() / "zorvek" / "zv-server-core");
  std::ofstream(home_.config() / "zorvek" / "zv-server-core" / "config.toml")
      << "address = \"203.0.113.7\"\n";
  module("zv-steady", "while true; do sleep 0.1; done");
  start_only("zv-steady");
  size_t notified = g_session->notifications().size();
  auto desktop = launch();
  EXPECT_EQ(desktop->wait(30s), 1) << desktop->err();
  std::string told = g_session->notifications().substr(notified);
  EXPECT_NE(told.find("Zorvek Error"), std::string::npos) << told;
  EXPECT_NE(told.find("Server failed: "), std::string::npos) << told;
  EXPECT_EQ(told.find("Welcome to Zv-Desktop!"), std::string::npos);  // not a first run
  EXPECT_TRUE(wait_for_file_text(desktop_log(home_), "Server exited with error: ", 1s));
}

// A module's notification shows its title and text as written, markup and ampersands included:
// the title goes to the notification service as it is, and the text, which this service reads as
// markup, escaped.
TEST_F(Mini, ANotificationShowsItsTitleAndTextAsWritten) {
  module("zv-notify",
         "echo '{\"title\": \"<b>Tea</b> & cake\", \"message\": \"<b>now</b> & later\"}'\n"
         "while true; do sleep 0.1; done");
  start_only("zv-notify");
  size_t notified = g_session->notifications().size();
  auto desktop = launch();
  const std::string shown = "\"<b>Tea</b> & cake\" \"&lt;b&gt;now&lt;/b&gt; &amp; later\"";
  for (int i = 0; i < 200; ++i) {
    if (g_session->notifications().find(shown, notified) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(g_session->notifications().find(shown, notified), std::string::npos)
      << g_session->notifications().substr(notified);
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
}

// The mini mode's shell comes from the program file, without the web engine and without GL, and
// the environment that modules inherit is the one the program was started with.
TEST_F(Mini, TheTrayMapsNoWebEngineAndNoGlDriver) {
  const fs::path seen = home_.root() / "module-environment";
  module("zv-steady", "env > '" + seen.string() + ".part' && mv '" + seen.string() + ".part' '" +
                          seen.string() + "'\nwhile true; do sleep 0.1; done");
  start_only("zv-steady");
  auto desktop = launch();
  ASSERT_TRUE(g_session->tray_menu(20s)) << desktop->err();
  ASSERT_TRUE(wait_for_file_text(seen, "PATH=", 20s));
  EXPECT_EQ(read_file(seen).find("GDK_GL="), std::string::npos);
  const std::string proc = "/proc/" + std::to_string(desktop->pid());
  std::string maps = read_file(proc + "/maps");
  EXPECT_NE(maps.find("/memfd:zv-desktop-tray"), std::string::npos);
  for (const char* absent :
       {"libwebkit2gtk", "libjavascriptcoregtk", "_dri.so", "zv-desktop-gui"}) {
    EXPECT_EQ(maps.find(absent), std::string::npos) << absent;
  }
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
}

TEST_F(Mini, ABusyPortEndsWithOneBeforeAnyTrayOrServerConfig) {
  auto listening = zv::platform::listen_on_loopback(port_, 1);
  ASSERT_TRUE(listening.has_value()) << listening.error().message();
  auto desktop = launch();
  EXPECT_EQ(desktop->wait(30s), 1) << desktop->err();
  EXPECT_NE(desktop->err().find("Port " + std::to_string(port_) + " is already in use"),
            std::string::npos)
      << desktop->err();
  EXPECT_FALSE(g_session->tray_menu(500ms));
  EXPECT_FALSE(fs::exists(home_.config() / "zorvek" / "zv-server-core" / "config.toml"));
  zv::platform::close_file(listening->fd);
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) { return zv::e2e::gui_test_main(argc, argv); }
