// A windowed start on a port another program holds, with a malformed configuration file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/testing/fake_registry.h"
#include "desktop/testing/fake_shell.h"
#include "desktop/windowed_setup.h"
#include "platform/env.h"
#include "server/testing/temp_dir.h"

namespace zv::desktop {
namespace {

using zv::server::testing::TempDir;
using zv::server::testing::write_file;

TEST(WindowedSetup, ABusyPortIsToldAndAnsweredBeforeTheEndAndNothingElseStarts) {
  TempDir home;
  // Set before build_application_context() and setup() run, so that the configuration written
  // below is the one found and nothing touches the user's own folders.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) {
    zv::platform::set_env(v, home.path().c_str());
  }
  // Valid TOML with a string where the port number belongs. The port tried still comes from
  // args.port, so the bad file costs one dialog and does not decide the outcome.
  write_file(home.path() / "zorvek" / "zv-desktop" / "config.toml", "port = \"nope\"\n");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero, which lets the kernel pick a free port; getsockname() then reads back
  // which one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  CliArgs args;
  args.port = ntohs(addr.sin_port);

  ApplicationContext context = build_application_context();
  testing::FakeRegistry registry;
  testing::FakeShell shell;
  WindowedApp app(shell, args, context, registry);
  auto result = app.setup();
  std::string busy = "Port " + std::to_string(*args.port) + " is already in use";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), busy);
  // Comparing the whole list also proves that no window, tray or menu handler was made after the
  // failure.
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"dialog Error: Malformed config file. Using default config.",
                                      "dialog answered Error: " + busy}));
  ::close(fd);
}

}  // namespace
}  // namespace zv::desktop
