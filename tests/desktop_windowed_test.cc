// zv-desktop windowed, tried as a new user would: on a display and a session bus of the test's
// own, through the tray menu that the desktop's status-notifier host would show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/port.h"
#include "platform/process.h"
#include "tests/desktop_gui.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GuiSession* g_session = nullptr;

class Windowed : public DesktopGuiTest {
 protected:
  void SetUp() override {
    g_session = &gui_session();
    DesktopGuiTest::SetUp();
  }
  std::string log() { return read_file(desktop_log(home_)); }
  bool log_has(const std::string& text, std::chrono::seconds timeout = 20s) {
    return wait_for_file_text(desktop_log(home_), text, timeout);
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  int check_state(const std::string& label) {
    auto menu = g_session->tray_menu(5s);
    const TrayMenuNode* n = menu ? menu->find(label) : nullptr;
    return n ? n->toggle_state : -2;
  }

  // The dashboard is there, not a blank or an error page: it told the program that it shows its
  // first view and its navigation.
  void expect_dashboard_shown() {
    EXPECT_TRUE(log_has("The page of window main shows the view \"Activity\" and its navigation: "
                        "Activity, Timeline, Buckets, Query, Settings"))
        << log();
  }
  // No error escaped the pages' scripts, for the whole run.
  void expect_no_page_errors() {
    EXPECT_EQ(log().find("Uncaught error in the page"), std::string::npos) << log();
  }

  fs::path config_file() { return home_.config() / "zorvek" / "zv-desktop" / "config.toml"; }
  fs::path autostart_entry() { return home_.config() / "autostart" / "zv-desktop.desktop"; }
};

TEST_F(Windowed, ANewUserGetsTheTrayTheDashboardAndTheAlerts) {
  module("zv-steady", "while true; do sleep 0.1; done");
  module("zv-crash", "sleep 0.3\nexit 1");
  auto desktop = launch();

  // The tray shows the full menu once the modules are known.
  auto menu = menu_when([](const TrayMenuNode& m) { return m.find("Modules") != nullptr; });
  ASSERT_TRUE(menu) << desktop->err();
  EXPECT_EQ(labels(*menu), (std::vector<std::string>{"Open Dashboard", "-", "Modules", "-",
                                                     "Start at login", "Open config folder",
                                                     "Open log folder", "-", "Quit Zorvek"}));
  EXPECT_EQ(labels(*menu->find("Modules")), (std::vector<std::string>{"zv-crash", "zv-steady"}));
  EXPECT_EQ(menu->find("Start at login")->toggle_state, 1);

  // The first run: the welcome notification, once, and the main window on the dashboard, with
  // the window manager's usual buttons.
  ASSERT_TRUE(log_has("Loaded page in window main"));
  expect_dashboard_shown();
  std::this_thread::sleep_for(1500ms);  // the page's first paint
  EXPECT_TRUE(g_session->window_mapped("zv-desktop"));
  auto main_functions = g_session->window_functions("zv-desktop");
  ASSERT_TRUE(main_functions);
  EXPECT_TRUE(main_functions->minimize && main_functions->maximize && main_functions->resize);
  EXPECT_TRUE(g_session->screenshot("zv-desktop", artifacts_dir() / "main-window.png"));
  EXPECT_EQ(count(g_session->notifications(),
                  "Welcome to Zv-Desktop! Click on the tray icon to launch the dashboard"),
            1u);
  EXPECT_EQ(log().find("token="), std::string::npos);
  EXPECT_TRUE(log_has("Update check disabled via ZV_DISABLE_AUTO_UPDATE"));

  // Start at login: the first run registered it; the switch removes and restores the entry and
  // changes only the one line of the configuration.
  std::string original = read_file(config_file());
  ASSERT_TRUE(fs::exists(autostart_entry()));
  EXPECT_NE(read_file(autostart_entry()).find("Exec=\"" + program_path("zv-desktop").string()),
            std::string::npos);
  ASSERT_TRUE(g_session->click("Start at login"));
  ASSERT_TRUE(check_state_is("Start at login", 0));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  std::string off = original;
  off.replace(off.find("enabled = true"), 14, "enabled = false");
  EXPECT_EQ(read_file(config_file()), off);
  ASSERT_TRUE(g_session->click("Start at login"));
  ASSERT_TRUE(check_state_is("Start at login", 1));
  EXPECT_TRUE(fs::exists(autostart_entry()));
  EXPECT_EQ(read_file(config_file()), original);

  // The folders open with the desktop's default handler.
  expect_folders_open();

  // A module toggle: a module never started starts, shows its check mark, and stops again.
  expect_module_toggles("zv-steady");

  // Closing the main window only hides it; a second launch brings it back and ends.
  ASSERT_TRUE(g_session->request_close("zv-desktop"));
  for (int i = 0; i < 100 && g_session->window_mapped("zv-desktop"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(g_session->window_mapped("zv-desktop"));
  auto second = launch();
  EXPECT_EQ(second->wait(20s), 0) << second->err();
  EXPECT_TRUE(log_has("Another instance is running, quitting!"));
  EXPECT_TRUE(log_has("Lock file detected"));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(home_.data() / "zorvek" / "zv-desktop" / "single_instance.lock"));
  for (int i = 0; i < 100 && !g_session->window_mapped("zv-desktop"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(g_session->window_mapped("zv-desktop"));
  EXPECT_TRUE(zv::platform::process_exists(desktop->pid()));

  // A crashing module opens the module-alert window.
  ASSERT_TRUE(g_session->click("zv-crash"));
  ASSERT_TRUE(log_has("Opened module-alert window for zv-crash"));
  ASSERT_TRUE(log_has("Loaded page in window module-alert"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(g_session->window_mapped("Zorvek"));
  EXPECT_TRUE(g_session->screenshot("Zorvek", artifacts_dir() / "module-alert-window.png"));
  // Resizable, but neither minimized nor maximized.
  auto alert_functions = g_session->window_functions("Zorvek");
  ASSERT_TRUE(alert_functions);
  EXPECT_FALSE(alert_functions->minimize);
  EXPECT_FALSE(alert_functions->maximize);
  EXPECT_TRUE(alert_functions->resize);

  // Open Dashboard, then Quit: the modules are stopped and the program ends with 0.
  ASSERT_TRUE(g_session->click("Open Dashboard"));
  ASSERT_TRUE(g_session->click("zv-steady"));
  for (int i = 0; i < 200 && count(read_file(record_), "zv-steady started") < 2; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(count(read_file(record_), "zv-steady started"), 2u);
  ASSERT_TRUE(g_session->click("Quit Zorvek"));
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
  EXPECT_EQ(count(read_file(record_), "zv-steady stopped"), 2u);
  expect_no_page_errors();
}

// Nothing zv-desktop starts holds the server's listening socket, a connection of it, the store's
// files or the log: not the web view's helper processes, not a module (a watcher of the default
// configuration, here one that only sleeps).
TEST_F(Windowed, NoProcessItStartsHoldsTheServersSocketOrStoreFiles) {
  const fs::path watcher_pid = home_.root() / "watcher.pid";
  module("zv-watcher-afk", "echo $$ > '" + watcher_pid.string() + "'\nexec sleep 300");
  auto desktop = launch();
  ASSERT_TRUE(log_has("Loaded page in window main")) << desktop->err();
  ASSERT_TRUE(wait_for_file_text(watcher_pid, "\n", 20s)) << log();
  auto connection = zv::platform::connect_to_loopback(port_);  // taken by the server, held open
  ASSERT_TRUE(connection.has_value());
  std::this_thread::sleep_for(300ms);

  const std::set<std::string> tcp = tcp_socket_names();
  std::set<std::string> held;
  for (const auto& d : open_descriptors(desktop->pid())) {
    if (d.fd > 2 && (tcp.contains(d.target) || d.target.starts_with(home_.root().string()))) {
      held.insert(d.target);
    }
  }
  EXPECT_TRUE(held.contains(home_.data().string() + "/zorvek/zv-server-core/sqlite.db"));
  EXPECT_GE(held.size(), 5u);  // the listening socket, the connection, the store, lock, log
  std::set<std::string> web;
  bool watcher = false;
  for (const auto& [pid, name] : descendants(desktop->pid())) {
    if (name.starts_with("WebKit")) web.insert(name);
    watcher = watcher || name == "sleep";
    for (const auto& d : open_descriptors(pid)) {
      EXPECT_FALSE(held.contains(d.target)) << name << " descriptor " << d.fd << ": " << d.target;
    }
  }
  EXPECT_TRUE(watcher);
  EXPECT_EQ(web, (std::set<std::string>{"WebKitNetworkPr", "WebKitWebProces"}));
  zv::platform::close_file(*connection);
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
}

// Under every locale a person may run, the C locale of minimal installs among them, the main
// window shows the dashboard; with no module found the tray still offers an empty "Modules".
class WindowedLocale : public Windowed, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowedLocale, TheMainWindowShowsTheDashboard) {
  const std::string locale = GetParam();
  auto env = home_.environment({{"PATH", bin_.string() + ":/usr/bin:/bin"},
                                {"ZV_DISABLE_AUTO_UPDATE", "1"},
                                {"LANG", locale},
                                {"LC_ALL", ""},
                                {"LC_CTYPE", ""},
                                {"LC_MESSAGES", ""},
                                {"LANGUAGE", ""}});
  Process desktop(program_path("zv-desktop"), {"--port", std::to_string(port_)}, env,
                  home_.root());
  ASSERT_TRUE(log_has("Loaded page in window main")) << desktop.err();
  expect_dashboard_shown();
  auto menu = menu_when([](const TrayMenuNode& m) { return m.find("Modules") != nullptr; });
  ASSERT_TRUE(menu) << desktop.err();
  const TrayMenuNode* modules = menu->find("Modules");
  EXPECT_EQ(modules->children_display, "submenu");
  EXPECT_TRUE(modules->children.empty());
  // The window shell came from inside the program file, not from a file beside it.
  std::string maps = read_file("/proc/" + std::to_string(desktop.pid()) + "/maps");
  EXPECT_NE(maps.find("/memfd:zv-desktop-gui"), std::string::npos);
  EXPECT_EQ(maps.find("zv-desktop-gui.so"), std::string::npos);
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait(30s), 0) << desktop.err();
  expect_no_page_errors();
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowedLocale,
                         ::testing::Values("C", "C.UTF-8", "POSIX", "en_US.UTF-8", "de_DE.UTF-8",
                                           "ja_JP.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(Windowed, TheStartAtLoginSwitchKeepsEveryOtherByteOfTheConfiguration) {
  fs::create_directories(config_file().parent_path());
  const std::string text =
      "# my settings\r\nport = 5600\r\ndiscovery_paths = []\r\n\r\n[autostart]\r\n"
      "  enabled = true # on at login\r\nminimized = true\r\nmodules = []\r\n";
  std::ofstream(config_file(), std::ios::binary) << text;
  // An API key puts a token into the dashboard's address, which the log never shows.
  fs::create_directories(home_.config() / "zorvek" / "zv-server-core");
  std::ofstream(home_.config() / "zorvek" / "zv-server-core" / "config.toml")
      << "[auth]\napi_key = \"s3cret-key\"\n";
  size_t notified = g_session->notifications().size();
  auto desktop = launch();
  auto menu = menu_when([](const TrayMenuNode& m) { return m.find("Modules") != nullptr; });
  ASSERT_TRUE(menu) << desktop->err();
  ASSERT_TRUE(g_session->click("Start at login"));
  ASSERT_TRUE(check_state_is("Start at login", 0));
  std::string off = text;
  off.replace(off.find("enabled = true # on at login"), 28, "enabled = false");
  EXPECT_EQ(read_file(config_file()), off);
  EXPECT_FALSE(fs::exists(autostart_entry()));
  // Not a first run: no welcome.
  EXPECT_EQ(g_session->notifications().substr(notified).find("Welcome to Zv-Desktop!"),
            std::string::npos);
  EXPECT_TRUE(log_has("Bootstrapping zv-webui API token into dashboard URL"));
  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
  EXPECT_EQ(log().find("s3cret-key"), std::string::npos);
  EXPECT_EQ(desktop->out().find("s3cret-key"), std::string::npos);
  EXPECT_EQ(desktop->err().find("s3cret-key"), std::string::npos);
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST_F(Windowed, TheDashboardReachesTheProgramsCommandsThroughTheBridge) {
  // A dashboard of the test's own: it calls the commands, then hands the answers out through
  // open_external, which the desktop's handler (the test's opener) records; a link to another
  // site goes through the link router.
  fs::path webui = home_.root() / "webui";
  fs::create_directories(webui);
  std::ofstream(webui / "index.html") << R"(<!doctype html><html><body>
<a id="away" href="https://link.example/x">away</a>
<script>
async function run() {
  const out = [];
  out.push(await window.zorvek.invoke("greet", {name: "Ada"}));
  try { await window.zorvek.invoke("restart_app"); out.push("restart ran"); }
  catch (e) { out.push("refused: " + e.message); }
  try { await window.zorvek.invoke("greet", {}); } catch (e) { out.push("bad: " + e.message); }
  out.push(String(await window.zorvek.invoke("get_autostart_enabled")));
  out.push(String(await window.zorvek.invoke("set_autostart_enabled", {enabled: false})));
  await window.zorvek.invoke("open_external", {url: "file:///etc/passwd"});
  await window.zorvek.invoke("open_external",
      {url: "https://result.example/" + encodeURIComponent(JSON.stringify(out))});
  document.getElementById("away").click();
}
run();
</script></body></html>)";
  auto env = home_.environment(
      {{"PATH", bin_.string() + ":/usr/bin:/bin"}, {"ZV_WEBUI_DIR", webui.string()}});
  Process desktop(program_path("zv-desktop"), {"--port", std::to_string(port_)}, env, home_.root());
  ASSERT_TRUE(file_has(opened_, "https://link.example/x")) << desktop.err();
  std::string opened = read_file(opened_);
  size_t at = opened.find("https://result.example/");
  ASSERT_NE(at, std::string::npos);
  std::string answers = percent_decoded(opened.substr(at + 23, opened.find('\n', at) - at - 23));
  EXPECT_EQ(answers,
            "[\"Hello, Ada! You've been greeted from C++!\","
            "\"refused: restart_app not allowed on window \\\"main\\\"\","
            "\"bad: invalid args `name` for command `greet`: expected a string\","
            "\"true\",\"false\"]");
  EXPECT_EQ(opened.find("file:"), std::string::npos);
  EXPECT_FALSE(fs::exists(autostart_entry()));
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait(30s), 0);
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) { return zv::e2e::gui_test_main(argc, argv); }
