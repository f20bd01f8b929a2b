// zv-desktop --mini, tried as a person would: on a display and a session bus of the test's own,
// through the tray menu that the desktop's status-notifier host would show.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/gui_session.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GuiSession* g_session = nullptr;

std::vector<std::string> labels(const TrayMenuNode& node) {
  std::vector<std::string> out;
  for (const auto& c : node.children) out.push_back(c.type == "separator" ? "-" : c.label);
  return out;
}

class Mini : public ::testing::Test {
 protected:
  void SetUp() override {
    g_session->reset_items();
    bin_ = home_.root() / "bin";
    fs::create_directories(bin_);
    record_ = home_.root() / "record";
    opened_ = home_.root() / "opened";
    // The desktop's default handler for folders and web pages: records what it was given.
    fs::path opener = bin_ / "test-opener";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened_.string() << "'\n";
    ::chmod(opener.c_str(), 0755);
    fs::create_directories(home_.data() / "applications");
    std::ofstream(home_.data() / "applications" / "zv-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener.string()
        << " %u\nMimeType=inode/directory;x-scheme-handler/http;\n";
    std::ofstream(home_.config() / "mimeapps.list")
        << "[Default Applications]\ninode/directory=zv-test-opener.desktop\n"
        << "x-scheme-handler/http=zv-test-opener.desktop\n";
  }

  void module(const std::string& name, const std::string& body) {
    fs::path p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"" << name << " started\" >> '"
                     << record_.string() << "'\ntrap 'echo \"" << name << " stopped\" >> '"
                     << record_.string() << "'; exit 1' TERM\n"
                     << body << "\n";
    ::chmod(p.c_str(), 0755);
  }

  std::unique_ptr<Process> launch() {
    auto env = home_.environment({{"PATH", bin_.string() + ":/usr/bin:/bin"}});
    return std::make_unique<Process>(
        program_path("zv-desktop"),
        std::vector<std::string>{"--mini", "--port", std::to_string(port_)}, env, home_.root());
  }

  std::optional<TrayMenuNode> menu_when(const std::function<bool(const TrayMenuNode&)>& pred,
                                        std::chrono::seconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto menu = g_session->tray_menu(2s);
      if (menu && pred(*menu)) return menu;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  bool check_state_is(const std::string& label, int state) {
    return menu_when([&](const TrayMenuNode& m) {
             const TrayMenuNode* n = m.find(label);
             return n && n->toggle_state == state;
           })
        .has_value();
  }
  static bool file_has(const fs::path& file, const std::string& text) {
    return wait_for_file_text(file, text, 10s);
  }

  TempHome home_;
  fs::path bin_, record_, opened_;
  uint16_t port_ = free_port();
};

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
  ASSERT_TRUE(g_session->click("zv-steady"));
  EXPECT_TRUE(file_has(record_, "zv-steady started"));
  ASSERT_TRUE(check_state_is("zv-steady", 1));
  ASSERT_TRUE(g_session->click("zv-steady"));
  EXPECT_TRUE(file_has(record_, "zv-steady stopped"));
  ASSERT_TRUE(check_state_is("zv-steady", 0));

  // The dashboard opens in the default browser; the folders in the default handler.
  ASSERT_TRUE(g_session->click("Open Dashboard"));
  EXPECT_TRUE(file_has(opened_, "http://localhost:" + std::to_string(port_) + "/"));
  ASSERT_TRUE(g_session->click("Open config folder"));
  EXPECT_TRUE(file_has(opened_, (home_.config() / "zorvek" / "zv-desktop").string()));
  ASSERT_TRUE(g_session->click("Open log folder"));
  EXPECT_TRUE(file_has(opened_, (home_.cache() / "zorvek" / "Logs" / "zv-desktop").string()));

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
  fs::create_directories(home_.config() / "zorvek" / "zv-desktop");
  std::ofstream(home_.config() / "zorvek" / "zv-desktop" / "config.toml")
      << "port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = false\nminimized = true\n"
         "modules = [\"zv-steady\"]\n";
  size_t notified = g_session->notifications().size();
  auto desktop = launch();
  EXPECT_EQ(desktop->wait(30s), 1) << desktop->err();
  std::string told = g_session->notifications().substr(notified);
  EXPECT_NE(told.find("Zorvek Error"), std::string::npos) << told;
  EXPECT_NE(told.find("Server failed: "), std::string::npos) << told;
  EXPECT_EQ(told.find("Welcome to Zv-Desktop!"), std::string::npos);  // not a first run
  EXPECT_TRUE(wait_for_file_text(desktop_log(home_), "Server exited with error: ", 1s));
}

TEST_F(Mini, ABusyPortEndsWithOneBeforeAnyTray) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto desktop = launch();
  EXPECT_EQ(desktop->wait(30s), 1) << desktop->err();
  EXPECT_NE(desktop->err().find("Port " + std::to_string(port_) + " is already in use"),
            std::string::npos)
      << desktop->err();
  EXPECT_FALSE(g_session->tray_menu(500ms));
  ::close(fd);
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) {
  zv::e2e::ensure_private_session_bus(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  zv::e2e::GuiSession session;
  zv::e2e::g_session = &session;
  return RUN_ALL_TESTS();
}
