// A windowed start on a port another program holds, with a malformed configuration file.
#include <gtest/gtest.h>

#include "desktop/shell/testing/fake_shell.h"
#include "desktop/windowed/testing/fake_registry.h"
#include "desktop/windowed/windowed_setup.h"
#include "platform/env.h"
#include "server/testing/temp_dir.h"
#include "testing/free_port.h"

namespace zv::desktop {
namespace {

using zv::server::testing::TempDir;
using zv::server::testing::write_file;

TEST(WindowedSetup, ABusyPortIsToldAndAnsweredBeforeTheEndAndNothingElseStarts) {
  TempDir home;
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
    zv::platform::set_env(v, home.path().c_str());
  }
  write_file(home.path() / "zorvek" / "zv-desktop" / "config.toml", "port = \"nope\"\n");
  zv::testing::LoopbackListener other_program(0, 1);
  ASSERT_TRUE(other_program.ok());
  CliArgs args;
  args.port = other_program.port();

  ApplicationContext context = build_application_context();
  testing::FakeRegistry registry;
  testing::FakeShell shell;
  WindowedApp app(shell, args, context, registry);
  auto result = app.setup();
  std::string busy = "Port " + std::to_string(*args.port) + " is already in use";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), busy);
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"dialog Error: Malformed config file. Using default config.",
                                      "dialog answered Error: " + busy}));
  // The start ended at the port: the server's configuration was neither read nor written.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "zorvek" / "zv-server-core" / "config.toml"));
}

}  // namespace
}  // namespace zv::desktop
