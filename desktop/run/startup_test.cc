/*
 * Checks the port choice, the dashboard address and the text of the port warnings. The log tests
 * capture each line as level and message, and clear the capture before each case so that it holds
 * the output of one call only.
 */
#include "desktop/run/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/log.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

// The same args gain one setting at a time, so each step shows the new setting beating the earlier
// ones: 5601, then 5666, then 5700.
TEST(Startup, EffectivePort) {
  CliArgs args;
  EXPECT_EQ(effective_port(args, 5601), 5601);
  args.testing = true;
  EXPECT_EQ(effective_port(args, 5601), 5666);
  args.port = 5700;
  EXPECT_EQ(effective_port(args, 5601), 5700);
}

TEST(Startup, DashboardUrl) {
  EXPECT_EQ(dashboard_url(5600, std::nullopt), "http://localhost:5600/");
  EXPECT_EQ(dashboard_url(5600, ""), "http://localhost:5600/");
  // A space becomes "+" and a real "+" becomes "%2B", so the two stay distinct. The two UTF-8
  // bytes of the accented letter are encoded one by one, and "*-._" pass unchanged.
  EXPECT_EQ(dashboard_url(5600, "a b+c/\xC3\xA9*-._"),
            "http://localhost:5600/?token=a+b%2Bc%2F%C3%A9*-._");
}

TEST(Startup, WarnProfilePort) {
  zv::testing::LogCapture out("%l %v", std::nullopt);
  struct Case {
    const char* profile;
    uint16_t port;
    std::string lines;
  } cases[] = {
      {"work", 5600,
       "info Running with profile 'work' (port 5600)\nwarning profile 'work' is using port 5600; "
       "set `port` in its config or pass --port so it can run alongside the default instance\n"},
      {"work", 5700, "info Running with profile 'work' (port 5700)\n"},
      {"testing", 5600, "info Running in testing mode (port 5600)\n"},
      {"default", 5600, ""},
  };
  for (const auto& c : cases) {
    out.clear();
    warn_profile_port(c.profile, c.port);
    EXPECT_EQ(out.text(), c.lines) << c.profile;
  }
}

TEST(Startup, AServerConfigPortOtherThanTheServedOneIsWarnedAbout) {
  zv::testing::TempDir home;
  // Puts the configuration path that the warning names inside the temporary folder, so the
  // expected text does not depend on the user's own settings.
  zv::testing::ScopedEnv config_home("XDG_CONFIG_HOME", home.path().string());
  zv::testing::LogCapture out("%l %v", std::nullopt);
  struct Case {
    std::optional<uint16_t> in_file;
    uint16_t served;
    bool warned;
  } cases[] = {{std::nullopt, 5700, false}, {5700, 5700, false}, {5600, 5700, true}};
  for (const auto& c : cases) {
    out.clear();
    zv::server::ZVConfig config = zv::server::ZVConfig::defaults_for("default");
    // Without a port in the file, the config keeps its defaults, and no warning is expected even
    // though 5700 is served.
    if (c.in_file) {
      config.port = *c.in_file;
      config.port_in_file = true;
    }
    warn_server_config_port(config, "default", c.served);
    if (!c.warned) {
      EXPECT_EQ(out.text(), "") << c.served;
      continue;
    }
    EXPECT_TRUE(out.text().starts_with(
        "warning " + (home.path() / "zorvek" / "zv-server-core" / "config.toml").string() +
        " sets port 5600, but zv-desktop serves on port 5700"))
        << out.text();
    // The message names the served port again in its closing advice, so this checks that the later
    // placeholders are filled in the right order too.
    EXPECT_NE(out.text().find("give that zv-sync --port 5700."), std::string::npos) << out.text();
  }
}

}  // namespace
}  // namespace zv::desktop
