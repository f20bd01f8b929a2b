// What the tests of zv-desktop on a display share: a fresh home whose default handler for
// folders and web pages records what it was given, module scripts that record their start and
// stop, the program started with extra arguments, and waits on the tray menu.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui_session.h"
#include "tests/harness.h"

namespace zv::e2e {

// The session of the test program, set by gui_test_main.
GuiSession& gui_session();

// The menu's labels, "-" for separators.
std::vector<std::string> labels(const TrayMenuNode& node);

class DesktopGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A module script named `name` running `body`; it records "<name> started" and, on SIGTERM,
  // "<name> stopped".
  void module(const std::string& name, const std::string& body);
  // zv-desktop on this test's port with `args` before "--port".
  std::unique_ptr<Process> launch(const std::vector<std::string>& args = {});

  // The menu once `pred` holds for it.
  std::optional<TrayMenuNode> menu_when(const std::function<bool(const TrayMenuNode&)>& pred,
                                        std::chrono::seconds timeout = std::chrono::seconds(20));
  bool check_state_is(const std::string& label, int state);
  static bool file_has(const std::filesystem::path& file, const std::string& text);
  // The tray's folder items open the configuration and log folders with the default handler.
  void expect_folders_open();
  // A click on a module never started starts it with its check mark; the next stops it.
  void expect_module_toggles(const std::string& name);

  TempHome home_;
  std::filesystem::path bin_, record_, opened_;
  uint16_t port_ = free_port();
};

// The main function of such a test program: a private bus, the session, the tests.
int gui_test_main(int argc, char** argv);

}  // namespace zv::e2e
