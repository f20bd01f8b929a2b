// The update flow on a real display: a newer release signed with a key made for this run, served
// from a loopback HTTPS server, goes through the notification and the update-progress window to
// its ready state; "Restart Now" on the page restarts the program. The restart test runs the flow
// in a copy of this program standing where an installed zv-desktop would, and the release it
// installs there is a marker program that records how it was started.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/update/testing/https_server.h"
#include "desktop/update/testing/minisign_signer.h"
#include "desktop/update/update_flow.h"
#include "desktop/windowed/app_context.h"
#include "desktop/windowed/commands.h"
#include "desktop/windowed/testing/fake_registry.h"
#include "desktop/windowed/windowed.h"
#include "platform/env.h"
#include "platform/exec_self.h"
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

  auto made = zv::desktop::GtkShell::create(
      {"zv-test-update", home.cache() / "icons", true, zv::desktop::page_schemes()});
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
  std::optional<GuiSession::WindowFunctions> functions;
  std::atomic<bool> loop_ended{false};
  std::thread flow([&] {
    zv::desktop::check_for_updates(shell, options, true);
    // The page's ready state, then a click on "Restart Now".
    for (int i = 0; i < 100 && !g_session->window_mapped("Zorvek Update"); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1500ms);
    ready_shown = g_session->window_mapped("Zorvek Update");
    functions = g_session->window_functions("Zorvek Update");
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
  // Neither resized, minimized nor maximized.
  ASSERT_TRUE(functions);
  EXPECT_FALSE(functions->resize || functions->minimize || functions->maximize);
  EXPECT_TRUE(shot);
  EXPECT_EQ(read_file(target), package);
  EXPECT_NE(g_session->notifications().find("Downloading update v0.14.0", notified),
            std::string::npos);
}

constexpr char kRestartChild[] = "ZV_TEST_RESTART_CHILD";

// The copy of this program that stands as the installed zv-desktop: the windowed update flow with
// the program's own commands, "Restart Now" clicked on the page once it is ready, and the
// program's restart after the loop.
int run_restart_child(int argc, char** argv) {
  zv::platform::remember_program(argc, argv);
  auto env = [](const char* name) { return zv::platform::env_text(name).value_or(""); };
  zv::desktop::ApplicationContext context = zv::desktop::build_application_context();
  zv::desktop::UpdateOptions options = zv::desktop::update_options(context);
  options.endpoints = {env("ZV_TEST_UPDATE_ENDPOINT")};
  options.pubkey = env("ZV_TEST_UPDATE_PUBKEY");
  options.ca_file = env("ZV_TEST_UPDATE_CA");
  auto made = zv::desktop::GtkShell::create(
      {"zv-test-restart", env("XDG_CACHE_HOME") + "/icons", true, zv::desktop::page_schemes()});
  if (!made) return 3;
  zv::desktop::GtkShell& shell = **made;
  zv::desktop::testing::FakeRegistry registry;
  zv::desktop::StartAtLogin autostart(registry, &shell, env("HOME") + "/config.toml", {});
  zv::desktop::Commands commands(context, 0, autostart, shell);
  shell.set_command_handler(
      [&](const zv::desktop::CommandCall& call) { return commands.invoke(call); });
  std::thread flow([&] {
    zv::desktop::check_for_updates(shell, options, true);
    // Queued behind the ready state, so the button is enabled when the click comes.
    shell.post([&] {
      shell.eval_script("update-progress", "document.getElementById('restart-btn').click();",
                        nullptr);
    });
  });
  flow.detach();
  shell.run();
  if (shell.restart_requested()) zv::desktop::restart_into_installed_program();
  return 4;
}

TEST(UpdateWindow, RestartNowStartsTheInstalledReleaseWithTheSameArguments) {
  TempHome home;
  fs::create_directories(home.root() / "www");
  const fs::path app = home.root() / "app";
  fs::create_directories(app);
  const fs::path installed = app / "zv-desktop";
  fs::copy_file("/proc/self/exe", installed);
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path record = home.root() / "record";
  const std::string package =
      "#!/bin/sh\nprintf 'zv-desktop 0.14.0 pid %s' \"$$\" > '" + record.string() +
      "'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '" + record.string() + "'; done\n";
  std::ofstream(home.root() / "www" / "package", std::ios::binary) << package;
  zv::desktop::testing::HttpsServer server(home.root());
  zv::desktop::testing::MinisignSigner signer;
  std::ofstream(home.root() / "www" / "latest.json")
      << "{\"version\":\"0.14.0\",\"platforms\":{\"" << zv::desktop::update_platform_key()
      << "\":{\"url\":\"" << server.url("/package") << "\",\"signature\":\"" << signer.sign(package)
      << "\"}}}";
  std::map<std::string, std::string> extra = {
      {kRestartChild, "1"},
      {"ZV_TEST_UPDATE_ENDPOINT", server.url("/latest.json")},
      {"ZV_TEST_UPDATE_PUBKEY", signer.public_key_base64()},
      {"ZV_TEST_UPDATE_CA", server.ca()}};
  for (const auto& [k, v] : gui_session().environment()) extra[k] = v;
  Process child(installed, {"--profile", "work", "two words"}, home.environment(extra),
                home.root());
  ASSERT_EQ(child.wait(90s), 0) << child.err();
  // The release that was installed ran in this process's place, with the same arguments.
  EXPECT_EQ(read_file(record), "zv-desktop 0.14.0 pid " + std::to_string(child.pid()) +
                                   " [--profile] [work] [two words]");
  EXPECT_EQ(read_file(installed), package);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(app)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"zv-desktop"});
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) {
  if (zv::platform::env_text(zv::e2e::kRestartChild)) {
    return zv::e2e::run_restart_child(argc, argv);
  }
  return zv::e2e::gui_test_main(argc, argv);
}
