// The update flow on a real display: a newer release signed with a key made for this run, served
// from a loopback HTTPS server, goes through the notification and the update-progress window to
// its ready state; "Restart Now" on the page restarts the program.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/gtk_shell.h"
#include "desktop/testing/https_server.h"
#include "desktop/testing/minisign_signer.h"
#include "desktop/update_flow.h"
#include "platform/env.h"
#include "tests/desktop_gui.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GuiSession* g_session = nullptr;

TEST(UpdateWindow, ANewerReleaseFlowsToTheReadyStateAndRestartsFromThePage) {
  g_session = &gui_session();
  TempHome home;
  for (const auto& entry : home.environment()) {
    auto eq = entry.find('=');
    zv::platform::set_env(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str());
  }
  for (const auto& [k, v] : g_session->environment()) zv::platform::set_env(k.c_str(), v.c_str());
  zv::platform::unset_env("ZV_DISABLE_AUTO_UPDATE");
  fs::create_directories(home.root() / "www");
  fs::create_directories(home.root() / "app");
  const fs::path target = home.root() / "app" / "zv-desktop";
  std::ofstream(target) << "old program\n";
  const std::string package(2 << 20, 'n');
  std::ofstream(home.root() / "www" / "package", std::ios::binary) << package;
  zv::desktop::testing::HttpsServer server(home.root());
  zv::desktop::testing::MinisignSigner signer;
  std::ofstream(home.root() / "www" / "latest.json")
      << "{\"version\":\"0.14.0\",\"notes\":\"Faster.\",\"platforms\":{\""
      << zv::desktop::update_platform_key() << "\":{\"url\":\"" << server.url("/package")
      << "\",\"signature\":\"" << signer.sign(package) << "\"}}}";
  zv::desktop::UpdateOptions options;
  options.endpoints = {server.url("/latest.json")};
  options.pubkey = signer.public_key_base64();
  options.current_version = "0.14.0-beta.8";
  options.install_target = target;
  options.ca_file = server.ca();

  auto made = zv::desktop::GtkShell::create("zv-test-update", home.cache() / "icons");
  ASSERT_TRUE(made) << made.error();
  zv::desktop::GtkShell& shell = **made;
  std::atomic<bool> restart_called{false};
  shell.set_command_handler(
      [&](const zv::desktop::CommandCall& call) -> std::optional<zv::desktop::CommandAnswer> {
        if (call.command == "restart_app" && call.window == "update-progress" &&
            call.origin == "zv-update://localhost") {
          restart_called = true;
          shell.restart();
          return zv::desktop::CommandAnswer::json("null");
        }
        return std::nullopt;
      });
  size_t notified = g_session->notifications().size();
  bool shot = false, ready_shown = false;
  std::atomic<bool> loop_ended{false};
  std::thread flow([&] {
    zv::desktop::check_for_updates(shell, options, true);
    // The page's ready state, then a click on "Restart Now".
    for (int i = 0; i < 100 && !g_session->window_mapped("Zorvek Update"); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1500ms);
    ready_shown = g_session->window_mapped("Zorvek Update");
    shot = g_session->screenshot("Zorvek Update", artifacts_dir() / "update-progress-window.png");
    shell.post([&] {
      shell.eval_script("update-progress", "document.getElementById('restart-btn').click();",
                        nullptr);
    });
    for (int i = 0; i < 200 && !loop_ended; ++i) std::this_thread::sleep_for(50ms);
    if (!loop_ended) shell.post([&] { shell.exit(1); });  // no restart came
  });
  int code = shell.run();
  loop_ended = true;
  flow.join();
  EXPECT_TRUE(shell.restart_requested()) << code;
  EXPECT_TRUE(restart_called);
  EXPECT_TRUE(ready_shown);
  EXPECT_TRUE(shot);
  EXPECT_EQ(read_file(target), package);
  EXPECT_NE(g_session->notifications().find("Downloading update v0.14.0", notified),
            std::string::npos);
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) { return zv::e2e::gui_test_main(argc, argv); }
