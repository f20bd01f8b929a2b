#include "platform/desktop_notification.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/env.h"

namespace zv::platform {
namespace {

bool notification_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libnotify.so") != std::string::npos;
}

// The library comes in with the first notification, and a session bus that cannot be reached is
// an error value, not a crash or a hang.
TEST(DesktopNotification, LoadsTheLibraryOnFirstUseAndReportsAnUnreachableBus) {
  EXPECT_FALSE(notification_library_mapped());
  ASSERT_TRUE(set_env("DBUS_SESSION_BUS_ADDRESS",
                      "unix:path=" + ::testing::TempDir() + "zv-no-such-bus"));
  auto shown = show_desktop_notification("Title", "Body", "Zorvek", 5000);
  EXPECT_TRUE(notification_library_mapped());
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().text().empty());
  // The loaded library is reused: a second call fails the same way.
  EXPECT_FALSE(show_desktop_notification("Title", "Body", "Zorvek", 5000));
}

}  // namespace
}  // namespace zv::platform
