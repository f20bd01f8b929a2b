/*
 * Checks the start-up helpers for port choice, dashboard address, profile logging and the update
 * switch, mostly through tables of inputs and exact expected results.
 */
#include "desktop/startup/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/env.h"
#include "platform/log.h"
#include "testing/log_capture.h"

namespace zv::desktop {
namespace {

TEST(Startup, EffectivePort) {
  CliArgs args;
  EXPECT_EQ(effective_port(args, 5601), 5601);
  args.testing = true;
  EXPECT_EQ(effective_port(args, 5601), 5666);
  // testing is still true here, so this shows that an explicit port wins over the testing
  // profile's 5666.
  args.port = 5700;
  EXPECT_EQ(effective_port(args, 5601), 5700);
}

TEST(Startup, DashboardUrl) {
  EXPECT_EQ(dashboard_url(5600, std::nullopt), "http://localhost:5600/");
  EXPECT_EQ(dashboard_url(5600, ""), "http://localhost:5600/");
  // A space becomes "+", a literal "+" becomes %2B, and the two UTF-8 bytes of the accented letter
  // are escaped one by one.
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
    // Drops the previous case's lines, so each comparison sees only its own output.
    out.clear();
    warn_profile_port(c.profile, c.port);
    EXPECT_EQ(out.text(), c.lines) << c.profile;
  }
}

TEST(Startup, AutoUpdateDisabled) {
  struct Case {
    const char* value;
    bool disabled;
  } cases[] = {{"TRUE", true}, {"Yes", true},    {"ON", true}, {"1", true},
               {"0", false},   {"false", false}, {"", false},  {" 1", false}};
  for (const auto& c : cases) {
    zv::platform::set_env("ZV_DISABLE_AUTO_UPDATE", c.value);
    EXPECT_EQ(auto_update_disabled(), c.disabled) << c.value;
  }
  // Covers the unset variable and also keeps the last table value from leaking into later tests in
  // this process.
  zv::platform::unset_env("ZV_DISABLE_AUTO_UPDATE");
  EXPECT_FALSE(auto_update_disabled());
}

}  // namespace
}  // namespace zv::desktop
