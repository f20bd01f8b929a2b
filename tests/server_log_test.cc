// The HTTP layer's own log lines obey the program's log levels per target: in the testing profile
// every request is reported at debug level, which the log's levels leave out.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ServerLog, RequestLinesOfTheTestingProfileStayOutOfTheLog) {
  TempHome home;
  uint16_t port = free_port();
  Process desktop(program_path("zv-desktop"),
                  {"--testing", "--daemon", "--port", std::to_string(port)}, home.environment(),
                  home.root());
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << desktop.err();
  EXPECT_EQ(http_request(port, "GET", "/api/0/info").status, 200);
  desktop.signal(SIGTERM);
  ASSERT_EQ(desktop.wait(30s), 0);
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.cache())) {
    if (entry.path().extension() == ".log") log += read_file(entry.path());
  }
  EXPECT_NE(log.find("Server shutdown cleanly"), std::string::npos) << log;
  EXPECT_EQ(log.find("/api/0/info =>"), std::string::npos) << log;
  EXPECT_EQ(desktop.out().find("/api/0/info =>"), std::string::npos);
}

}  // namespace
}  // namespace zv::e2e
