// One zv-desktop per data folder, and an end that is orderly and bounded: a second instance on the
// same folder ends at once, a request stuck behind a store another program holds never keeps a
// signal from ending the process, a final commit that did not happen is an exit code, and a clean
// stop leaves the database alone in its folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <future>
#include <thread>

#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path data_folder(const TempHome& home, const std::string& app = "zorvek") {
  return home.data() / app / "zv-server-core";
}
fs::path log_file(const TempHome& home) {
  return home.cache() / "zorvek" / "Logs" / "zv-desktop" / "zv-desktop.log";
}

TEST(DesktopInstance, ASecondInstanceOnTheSameFolderEndsAtOnceAndTheFirstServesOn) {
  TempHome home;
  Desktop first(home, {"--daemon"});
  ASSERT_TRUE(first.ready()) << first.process->err();
  Desktop second(home, {"--daemon"});
  auto code = second.process->wait(10s);
  ASSERT_TRUE(code.has_value()) << "the second instance did not end";
  EXPECT_EQ(*code, 1);
  const std::string err = second.process->err();
  EXPECT_NE(err.find(data_folder(home).string()), std::string::npos) << err;
  // The way out names the port as well: another profile alone would meet this one's port.
  EXPECT_NE(err.find("--profile <name> --port <port>"), std::string::npos) << err;
  EXPECT_NE(err.find("Stop the other instance"), std::string::npos) << err;
  // It bound nothing and started no module: its port stays free, and its log says nothing of
  // modules.
  EXPECT_EQ(http_request(second.port, "GET", "/api/0/info").status, 0);
  auto created = http_request(first.port, "POST", "/api/0/buckets/still",
                              R"({"client":"c","type":"t","hostname":"h"})");
  EXPECT_EQ(created.status, 200) << created.body;
  // Another profile has a folder of its own and, on a port of its own as told, runs beside the
  // first.
  Desktop other(home, {"--daemon", "--profile", "other"});
  EXPECT_TRUE(other.ready()) << other.process->err();
  other.process->signal(SIGTERM);
  EXPECT_EQ(other.process->wait(30s), 0);
  first.process->signal(SIGTERM);
  EXPECT_EQ(first.process->wait(30s), 0);
}

TEST(DesktopInstance, ACleanStopLeavesNoWriteAheadLogAndTheTestingProfileNoDebugLines) {
  for (const char* debug : {"", "1"}) {
    TempHome home;
    std::map<std::string, std::string> env;
    if (*debug != '\0') env["ZV_DEBUG"] = debug;
    Desktop d(home, {"--daemon", "--testing"}, env);
    ASSERT_TRUE(d.ready()) << d.process->err();
    auto created = http_request(d.port, "POST", "/api/0/buckets/b",
                                R"({"client":"c","type":"t","hostname":"h"})");
    ASSERT_EQ(created.status, 200) << created.body;
    d.process->signal(SIGTERM);
    ASSERT_EQ(d.process->wait(30s), 0) << d.process->err();
    const fs::path folder = data_folder(home, "zorvek-testing");
    EXPECT_TRUE(fs::exists(folder / "sqlite.db"));
    EXPECT_FALSE(fs::exists(folder / "sqlite.db-wal"));
    EXPECT_FALSE(fs::exists(folder / "sqlite.db-shm"));
    const std::string log = read_file(log_file(home));
    ASSERT_NE(log.find("Logging initialized"), std::string::npos);
    EXPECT_EQ(log.find("DEBUG\x1b[0m][zv_server"), std::string::npos) << log;
    EXPECT_EQ(log.find("GET /api/0/info"), std::string::npos) << log;
  }
}

// Another program holds the database's write lock from before the start: the store cannot begin
// a transaction, and every request that needs it waits.
TEST(DesktopInstance, ARequestStuckBehindAHeldStoreDoesNotKeepSigtermFromEndingIt) {
  TempHome home;
  const fs::path folder = data_folder(home);
  {
    // A first run creates the database.
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    d.process->signal(SIGTERM);
    ASSERT_EQ(d.process->wait(30s), 0);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "sqlite.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  auto stuck = std::async(std::launch::async, [port = d.port] {
    return http_request(port, "POST", "/api/0/buckets/waits",
                        R"({"client":"c","type":"t","hostname":"h"})");
  });
  EXPECT_EQ(stuck.wait_for(1500ms), std::future_status::timeout) << "the store was not held";
  const auto signalled = std::chrono::steady_clock::now();
  d.process->signal(SIGTERM);
  auto code = d.process->wait(15s);
  ASSERT_TRUE(code.has_value()) << "zv-desktop did not end after SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 12s);
  // The store's final commit never happened: that is a failure, not a clean end.
  EXPECT_EQ(*code, 1);
  EXPECT_NE(stuck.get().status, 200);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

}  // namespace
}  // namespace zv::e2e
