/*
 * Runs the sync subcommand and the daemon loop against a fake engine, then compares the recorded
 * calls, the stored report and the returned error. The fixture points the report file and the sync
 * folder into a temporary folder through environment variables, so read_last_report sees what the
 * command under test has stored there. The daemon test replaces one function of the fake's table
 * to script its passes, and ends the loop with a termination signal raised from inside the last
 * one.
 */
#include "sync/program/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/signals.h"
#include "sync/program/profile_dirs.h"
#include "sync/program/report_file.h"
#include "sync/testing/test_log.h"
#include "sync/testing/test_support.h"

namespace zv::sync {
namespace {

// The comparison works on the text of the paths alone, so none of these folders has to exist.
TEST(Commands, InsideTheSyncFolderByComponents) {
  EXPECT_TRUE(is_inside_folder("/s/sync/h/d/x.db", "/s/sync"));
  EXPECT_TRUE(is_inside_folder("/s/sync//h/./d/x.db", "/s/sync/"));
  // As plain text "/s/sync" is a prefix of "/s/sync-other"; only the comparison by components
  // tells them apart.
  EXPECT_FALSE(is_inside_folder("/s/sync-other/x.db", "/s/sync"));
  EXPECT_FALSE(is_inside_folder("/s/sync/../other/x.db", "/s/sync"));
}

// The simple road with an engine that records what it was asked.
struct FakeEngine {
  // Kept in call order, so that one comparison checks which functions ran, how often and in what
  // sequence.
  std::vector<std::string> calls;
  std::optional<std::string> fail_host;
  bool fail_all = false;
  bool fail_push = false;
  // The functions capture `this`, so the FakeEngine must outlive the table it returns and must not
  // be moved meanwhile. list_buckets stays unset, and calling it would throw
  // std::bad_function_call.
  SyncEngine engine() {
    SyncEngine e;
    e.pull_host = [this](const std::string& host,
                         const SyncEngine::Client&) -> std::expected<SyncReport, SyncError> {
      calls.push_back("pull " + host);
      // An empty optional equals no string, so without fail_host every host succeeds. The call is
      // recorded before this check, so failed pulls appear in `calls` too.
      if (fail_host == host) return std::unexpected(std::string("no such host"));
      SyncReport r = new_sync_report(SyncMode::Pull);
      // One peer for each pulled host lets a test see from the peer count whether the reports were
      // merged.
      r.peers.push_back({"d-" + host, host, "/p", {}, {}});
      return r;
    };
    e.pull_all = [this](const SyncEngine::Client&) -> std::expected<SyncReport, SyncError> {
      calls.push_back("pull all");
      if (fail_all) return std::unexpected(std::string("Local server not running"));
      return new_sync_report(SyncMode::Pull);
    };
    e.push = [this](const SyncEngine::Client&) -> std::expected<SyncReport, SyncError> {
      calls.push_back("push");
      if (fail_push) return std::unexpected(std::string("disk full"));
      return new_sync_report(SyncMode::Push);
    };
    e.sync_run = [this](const SyncEngine::Client&, const SyncSpec& plan,
                        SyncMode mode) -> std::expected<SyncReport, SyncError> {
      // The folder is part of the record, so a test can check which path the command put into the
      // plan.
      calls.push_back("run " + std::string(sync_mode_text(mode)) + " " + plan.path.string());
      return new_sync_report(mode);
    };
    return e;
  }
};

class CommandsWithClient : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of the two environment overrides below use its
  // root. Members are destroyed in reverse order, so the overrides end before the folders do.
  testing::TempFolders folders;
  testing::ScopedEnv report{"ZV_SYNC_LAST_REPORT", (folders.root() / "r.json").string()};
  testing::ScopedEnv dir{"ZV_SYNC_DIR", (folders.root() / "sync").string()};
  // The fake engine ignores the client it is handed, so its functions need no server at this
  // address.
  client::ZvClient client = *client::ZvClient::create("127.0.0.1", 9, "zv-sync-test", std::nullopt);
};

TEST_F(CommandsWithClient, SimpleRoadPullsEachHostThenPushesIntoOneReport) {
  FakeEngine fake;
  ASSERT_TRUE(run_sync_command(client, std::vector<std::string>{"a", "b"}, {}, fake.engine()));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"pull a", "pull b", "push"}));
  auto stored = read_last_report();
  ASSERT_TRUE(stored && *stored);
  // The pulls report Pull and the push reports Push; the one stored report carries Both.
  EXPECT_EQ((*stored)->mode, SyncMode::Both);
  // Both peers come from the pulls, one from "a" and one from "b", since the fake push adds none.
  EXPECT_EQ((*stored)->peers.size(), 2u);
}

TEST_F(CommandsWithClient, AFailedPullStopsAndIsRecorded) {
  FakeEngine fake;
  fake.fail_host = "a";
  auto r = run_sync_command(client, std::vector<std::string>{"a", "b"}, {}, fake.engine());
  ASSERT_FALSE(r);
  // Neither "b" nor the push follows the failure: with a host list the first failed pull ends the
  // run.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"pull a"}));
  auto stored = read_last_report();
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->warnings, (std::vector<std::string>{"pull from a failed: no such host"}));
  // A host name that is not one plain folder name never reaches the pull.
  FakeEngine other;
  EXPECT_FALSE(run_sync_command(client, std::vector<std::string>{"../x"}, {}, other.engine()));
  EXPECT_TRUE(other.calls.empty());
}

// Without a host list every outcome is stored as the last pass, and a failed pull of the peers
// still lets this device's data be pushed.
TEST_F(CommandsWithClient, EveryPassOfAllPeersStoresItsReport) {
  // In the last row both halves fail: the report keeps both warnings in call order, while the
  // returned error is that of the pull, which came first.
  struct Case {
    bool fail_all, fail_push;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
  } cases[] = {
      {false, false, {}, std::nullopt},
      {true, false, {"pull failed: Local server not running"}, "Local server not running"},
      {false, true, {"push failed: disk full"}, "disk full"},
      {true,
       true,
       {"pull failed: Local server not running", "push failed: disk full"},
       "Local server not running"},
  };
  for (const auto& c : cases) {
    // Without this a report left by the case before could pass for the one this case has to store.
    std::filesystem::remove(folders.root() / "r.json");
    FakeEngine fake;
    fake.fail_all = c.fail_all;
    fake.fail_push = c.fail_push;
    auto r = run_sync_command(client, std::nullopt, {}, fake.engine());
    // The same two calls are expected in all four cases, because a failed pull does not hold back
    // the push.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"pull all", "push"}));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
    auto stored = read_last_report();
    ASSERT_TRUE(stored && *stored) << c.fail_all << c.fail_push;
    EXPECT_EQ((*stored)->warnings, c.warnings);
  }
}

TEST_F(CommandsWithClient, AdvancedRoadChecksTheSyncDbFirst) {
  FakeEngine fake;
  PassOptions options;
  // A mode alone is enough to leave the simple road. The host list then has no effect: the engine
  // gets one sync_run and no pull_host.
  options.mode = SyncMode::Pull;
  ASSERT_TRUE(
      run_sync_command(client, std::vector<std::string>{"ignored"}, options, fake.engine()));
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"run pull " + (folders.root() / "sync").string()}));
  options.sync_db = "rel.db";
  EXPECT_EQ(run_sync_command(client, std::nullopt, options, fake.engine()).error(),
            "Sync db path must be absolute");
  // The folder name starts with the text of the sync folder's name but is another component, so
  // the path counts as outside.
  options.sync_db = folders.root() / "sync-other" / "x.db";
  EXPECT_EQ(run_sync_command(client, std::nullopt, options, fake.engine()).error(),
            "Sync db path must be in sync directory");
  // Still only the call from the first run: both refusals came before the engine was asked.
  EXPECT_EQ(fake.calls.size(), 1u);
}

// The daemon goes on after a failed pass, and reads its configuration before every pass: pull
// turned on in the file takes effect at the next pass.
TEST_F(CommandsWithClient, TheDaemonGoesOnAfterAFailedPassAndReadsItsConfigurationEachPass) {
  FakeEngine fake;
  SyncEngine engine = fake.engine();
  int passes = 0;
  // This function refers to locals of the test, which is sound because run_daemon returns before
  // they go out of scope.
  engine.sync_run = [&](const SyncEngine::Client&, const SyncSpec&,
                        SyncMode mode) -> std::expected<SyncReport, SyncError> {
    fake.calls.push_back(std::string(sync_mode_text(mode)));
    ++passes;
    // The first pass has already been given its mode, push, when it writes the file; the change
    // can show only from the second pass on. Failing here as well proves that the loop survives an
    // error.
    if (passes == 1) {
      auto config = sync_config_dir();
      EXPECT_TRUE(config.has_value());
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the daemon reads it for the next pass.
      if (config) std::ofstream(*config / "config.toml") << "[daemon]\npull = true\n";
      return std::unexpected(std::string("the peer file is torn"));
    }
    // The signal arrives while the third pass is running. That pass still returns its report, and
    // no fourth one starts.
    if (passes == 3) platform::raise_termination_signal();
    return new_sync_report(mode);
  };
  testing::TestLog log;
  auto ended = run_daemon(client, {}, engine, std::chrono::milliseconds(10));
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"push", "both", "both"}));
  EXPECT_TRUE(log.contains("[error] [zv_sync] Error during sync cycle: the peer file is torn"));
  EXPECT_TRUE(log.contains("(pull=false) -> daemon mode: push"));
  EXPECT_TRUE(log.contains("(pull=true) -> daemon mode: both"));
  EXPECT_TRUE(log.contains("Termination signal received, shutting down."));
}

}  // namespace
}  // namespace zv::sync
