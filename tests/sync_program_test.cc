// zv-sync as a user runs it, against the real zv-desktop --daemon: the command line and profile
// rules with their exit codes, the default configuration file, a sync that pushes the local
// buckets and pulls another device's file, the list and status texts, the single-instance lock
// and the daemon's pass, report and orderly end on SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "datastore/datastore.h"
#include "models/json.h"
#include "models/testing/builders.h"
#include "sync/program/sync_config.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SyncProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    sync_dir_ = home_.root() / "sync";
    fs::create_directories(sync_dir_);
  }
  void TearDown() override {
    if (server_) server_->signal(SIGTERM), server_->wait(10s);
  }
  void start_server() {
    port_ = free_port();
    fs::create_directories(home_.root() / "server");
    server_.emplace(program_path("zv-desktop"),
                    std::vector<std::string>{"--daemon", "--port", std::to_string(port_)},
                    home_.environment(), home_.root() / "server");
    ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << server_->err();
  }
  std::vector<std::string> args(std::vector<std::string> rest) const {
    std::vector<std::string> all{"--port", std::to_string(port_), "--sync-dir", sync_dir_.string()};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }
  RunOutcome run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}) {
    fs::path out_dir = home_.root() / ("run" + std::to_string(++runs_));
    fs::create_directories(out_dir);
    return run_to_end(program_path("zv-sync"), argv, home_.environment(env), out_dir, 60s);
  }
  fs::path report_path() const {
    return home_.data() / "zorvek" / "zv-server-core" / "zv-sync" / "last-sync-report.json";
  }

  TempHome home_;
  fs::path sync_dir_;
  uint16_t port_ = 1;
  std::optional<Process> server_;
  int runs_ = 0;
};

// Another device's database file: one bucket of `host` with one event, closed again.
void make_peer(const fs::path& path, const std::string& bucket_id, const std::string& host) {
  fs::create_directories(path.parent_path());
  auto store = datastore::new_datastore(path.string(), false).value();
  models::Bucket b = models::testing::bucket_record(bucket_id, "currentwindow", "test", host,
                                                    models::datetime_from_civil(2024, 5, 1));
  ASSERT_TRUE(store.create_bucket(b).has_value());
  models::Event e = models::testing::event_at(*models::datetime_from_civil(2024, 5, 1, 9),
                                              models::duration_from_secs(30), {{"app", "y"}});
  ASSERT_TRUE(store.insert_events(bucket_id, {e}).has_value());
  (void)store.close();
  for (int i = 0; i < 500 && fs::exists(path.string() + "-wal"); ++i)
    std::this_thread::sleep_for(10ms);
}

// Every entry below `dir` with its size, so that a run can be shown to change nothing.
std::map<std::string, std::uintmax_t> tree(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;
    out[e.path().string()] = e.is_regular_file(ec) ? e.file_size(ec) : 0;
  }
  return out;
}

TEST_F(SyncProgram, CommandLineAndProfileRules) {
  std::ofstream(sync_dir_ / "not-a-folder") << "a file";
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    int code;
    std::string err;  // a part of standard error
    std::string out;  // a part of standard output
  } cases[] = {
      {{"--version"}, {}, 0, "", "zv-sync 0.1"},
      {{"--help"}, {}, 0, "", "--sync-dir SYNC_DIR"},
      {{"sync", "--port", "1"}, {}, 2, "--port", ""},
      {{"--port", "65536", "status"}, {}, 2, "65536 is not in 0..=65535", ""},
      {{"daemon", "--mode", "Push"}, {}, 2, "possible values: push, pull, both", ""},
      {{"--host", "a", "--host", "b", "status"},
       {},
       2,
       "error: the argument '--host <HOST>' cannot be used multiple times",
       ""},
      {{"--verbose", "--verbose", "status"},
       {},
       2,
       "error: the argument '--verbose' cannot be used multiple times",
       ""},
      {{"sync", "--start-date", "2023-02-29"},
       {},
       2,
       "invalid value '2023-02-29' for '--start-date <START_DATE>': input is out of range",
       ""},
      {{"status", "--help"}, {}, 0, "", "Doctor: classify every entry in the sync folder and say "
                                        "why pull is empty.\n"},
      {{"--testing", "--profile", "", "--port", "1", "status"},
       {},
       0,
       "",
       "--testing and --profile testing both given; --profile wins, using 'testing'"},
      // A fatal error after the logger is set up is one error record of the target "panic".
      {{"--port", "1", "status"},
       {{"XDG_DATA_HOME", (fs::path(sync_dir_) / "not-a-folder" / "data").string()}},
       101,
       "",
       "[panic]: thread 'main' panicked at 'Unable to create data dir: "},
      {{"--profile", "Work", "status"},
       {},
       101,
       "Invalid profile name: profile name must be lowercase",
       ""},
      {{"status"},
       {{"ZV_PROFILE", std::string(33, 'a')}},
       101,
       "Invalid profile name: profile name too long (33 chars, max 32)",
       ""},
      {{"--sync-dir", "relative", "status"}, {}, 1, "Error: \"Sync dir must be absolute\"", ""},
      {{"--port", "1", "sync", "--sync-db", "rel.db"},
       {},
       1,
       "Error: \"Sync db path must be absolute\"",
       ""},
      {{"--port", "1", "sync", "--sync-db", "/elsewhere/x.db"},
       {{"ZV_SYNC_DIR", "/sync"}},
       1,
       "Error: \"Sync db path must be in sync directory\"",
       ""},
  };
  for (const auto& c : cases) {
    RunOutcome r = run(c.argv, c.env);
    std::string label = ::testing::PrintToString(c.argv);
    EXPECT_EQ(r.code, c.code) << label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << label << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << label << "\n" << r.out;
  }
  // -h gives the short help, --help the long one.
  RunOutcome brief = run({"sync", "-h"});
  EXPECT_EQ(brief.code, 0);
  EXPECT_NE(brief.out.find("Sync subcommand"), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("Syncs data between"), std::string::npos) << brief.out;
  EXPECT_NE(run({"sync", "--help"}).out.find("Syncs data between"), std::string::npos);
  // A refused profile stops before logging: no log folder is made.
  EXPECT_FALSE(fs::exists(home_.cache() / "zorvek-work"));
}

// Standard output whose reader has gone: zv-sync is not killed, its log file gets every line, and
// status ends with the write error.
TEST_F(SyncProgram, AClosedStandardOutputEndsNothing) {
  const std::string script =
      "{ sleep 0.3; \"$0\" \"$@\"; echo \"exit=$?\" >&2; } | true";
  Process p("/bin/bash", {"-c", script, program_path("zv-sync").string(), "--port", "1", "status"},
            home_.environment(), home_.root());
  ASSERT_EQ(p.wait(60s), 0);
  EXPECT_NE(p.err().find("Error: \"Broken pipe (os error 32)\"\nexit=1"), std::string::npos)
      << p.err();
  const fs::path logs = home_.cache() / "zorvek" / "Logs" / "zv-sync";
  ASSERT_TRUE(fs::exists(logs));
  std::string log_text;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    log_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log_text.find("[INFO][zv_sync]: Started zv-sync..."), std::string::npos) << log_text;
}

TEST_F(SyncProgram, SyncPushesAndPullsThenListAndStatusShowIt) {
  start_server();
  // A local bucket with one event.
  ASSERT_EQ(http_request(port_, "POST", "/api/0/buckets/local-window",
                         R"({"client":"test","type":"currentwindow","hostname":"thishost"})")
                .status,
            200);
  ASSERT_EQ(
      http_request(port_, "POST", "/api/0/buckets/local-window/events",
                   R"([{"timestamp":"2024-05-01T10:00:00Z","duration":60,"data":{"app":"x"}}])")
          .status,
      200);
  // A second device's database in the sync folder.
  fs::path peer = sync_dir_ / "otherhost" / "other-device" / "test.db";
  fs::create_directories(peer.parent_path());
  {
    auto store = datastore::new_datastore(peer.string(), false).value();
    models::Bucket b =
        models::testing::bucket_record("peer-window", "currentwindow", "test", "otherhost",
                                       models::datetime_from_civil(2024, 5, 1));
    ASSERT_TRUE(store.create_bucket(b).has_value());
    models::Event e = models::testing::event_at(*models::datetime_from_civil(2024, 5, 1, 9),
                                                models::duration_from_secs(30), {{"app", "y"}});
    ASSERT_TRUE(store.insert_events("peer-window", {e}).has_value());
    (void)store.close();
    for (int i = 0; i < 500 && fs::exists(peer.string() + "-wal"); ++i)
      std::this_thread::sleep_for(10ms);
  }

  RunOutcome synced = run(args({"sync"}));
  ASSERT_EQ(synced.code, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("Pulling from all hosts"), std::string::npos) << synced.out;
  EXPECT_NE(synced.out.find("Pushing local data"), std::string::npos) << synced.out;
  // Pulled: the peer's bucket is on the server under its synced name.
  auto buckets = http_request(port_, "GET", "/api/0/buckets/");
  EXPECT_NE(buckets.body.find("peer-window-synced-from-otherhost"), std::string::npos)
      << buckets.body;
  // Pushed: this device's own database file in the sync folder holds the local bucket.
  bool pushed = false;
  for (auto& e : fs::recursive_directory_iterator(sync_dir_)) {
    if (e.path().extension() == ".db" && e.path() != peer) pushed = true;
  }
  EXPECT_TRUE(pushed);
  std::string report = read_file(report_path());
  EXPECT_NE(report.find("\"mode\": \"both\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"bucket_id\": \"local-window\""), std::string::npos) << report;

  RunOutcome listed = run(args({"list"}));
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("Buckets in"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" - peer-window"), std::string::npos) << listed.out;

  RunOutcome status = run(args({"status"}));
  ASSERT_EQ(status.code, 0) << status.err;
  const std::string& s = status.out;
  EXPECT_NE(s.find("zv-sync status\n==============\nsync dir: " + sync_dir_.string() +
                   "\nprofile: default\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("server: 127.0.0.1:" + std::to_string(port_) + "  reachable\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("daemon mode: push (pull=false, config: "), std::string::npos) << s;
  EXPECT_NE(s.find("Last pass\n---------\nstarted:  "), std::string::npos) << s;
  EXPECT_NE(s.find("mode:     both\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  otherhost / other-device  imported  +1 events\n"), std::string::npos) << s;
  EXPECT_NE(s.find("pushed:\n  local-window  +1 events\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Entries:\n"), std::string::npos) << s;
  EXPECT_NE(s.find("    hostname (buckets): otherhost\n"), std::string::npos) << s;
  EXPECT_NE(s.find("    imported locally: yes\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Warnings:\n"), std::string::npos) << s;
  EXPECT_NE(s.find("staging databases are still named test.db"), std::string::npos) << s;
}

TEST_F(SyncProgram, DaemonPassesWritesItsReportHoldsTheLockAndEndsOnSigint) {
  start_server();
  fs::path out_dir = home_.root() / "daemon";
  fs::create_directories(out_dir);
  Process daemon(program_path("zv-sync"), args({}), home_.environment(), out_dir);
  for (int i = 0; i < 600 && !fs::exists(report_path()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(report_path())) << daemon.out() << daemon.err();
  // The configuration file was made with its default text.
  EXPECT_EQ(read_file(home_.config() / "zorvek" / "zv-sync" / "config.toml"),
            std::string(sync::kDefaultSyncConfigText));
  EXPECT_NE(read_file(report_path()).find("\"mode\": \"push\""), std::string::npos);

  // A second zv-sync for the same server is refused, whatever its subcommand.
  RunOutcome second = run(args({"status"}));
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("Error: AlreadyRunning"), std::string::npos) << second.err;
  for (const auto& sub : {"status", "sync"}) {
    RunOutcome refused = run(args({sub}));
    EXPECT_EQ(refused.code, 1) << sub;
    EXPECT_NE(refused.err.find(
                  "another zv-sync is running for the server 127.0.0.1:" + std::to_string(port_) +
                  " (usually the zv-sync module that zv-desktop starts"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("stop that one first"), std::string::npos) << refused.err;
  }

  for (int i = 0; i < 200 && daemon.out().find("sleeping for 5 minutes") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  daemon.signal(SIGINT);
  auto code = daemon.wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << daemon.err();
  EXPECT_NE(daemon.out().find("zv-sync config: "), std::string::npos);
  EXPECT_NE(daemon.out().find("(pull=false) -> daemon mode: push"), std::string::npos)
      << daemon.out();
  EXPECT_NE(daemon.out().find("Termination signal received, shutting down."), std::string::npos)
      << daemon.out();
}

// A pass that fails is the last pass on record, with why: a pass on a server that has gone, by
// either road, replaces the good pass before it.
TEST_F(SyncProgram, APassThatFailsIsStoredAsTheLastPass) {
  start_server();
  ASSERT_EQ(run(args({"sync"})).code, 0);
  const std::string good = read_file(report_path());
  server_->signal(SIGTERM);
  ASSERT_EQ(server_->wait(30s), 0);
  server_.reset();

  RunOutcome pushed = run(args({"sync", "--mode", "push"}));
  EXPECT_EQ(pushed.code, 1);
  std::string report = read_file(report_path());
  EXPECT_NE(report, good);
  EXPECT_NE(report.find("\"mode\": \"push\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"push failed: "), std::string::npos) << report;

  const std::string down = "Local server 127.0.0.1:" + std::to_string(port_) +
                           " not running after 10 seconds of retrying";
  RunOutcome simple = run(args({"sync"}));
  EXPECT_EQ(simple.code, 1);
  EXPECT_EQ(simple.err, "Error: \"" + down + "\"\n");
  RunOutcome status = run(args({"status"}));
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("mode:     both\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("warnings:\n  ! pull failed: " + down + "\n  ! push failed: "),
            std::string::npos)
      << status.out;
}

// A failed pass ends nothing: the daemon says why and waits for the next pass.
TEST_F(SyncProgram, DaemonWithoutServerFailsItsPassAndGoesOn) {
  port_ = free_port();
  fs::path out_dir = home_.root() / "daemon";
  fs::create_directories(out_dir);
  Process daemon(program_path("zv-sync"), args({"daemon", "--mode", "push"}), home_.environment(),
                 out_dir);
  for (int i = 0; i < 600 && daemon.out().find("sleeping for 5 minutes") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(daemon.out().find("Error during sync cycle: "), std::string::npos) << daemon.out();
  EXPECT_NE(daemon.out().find("Sync pass done, sleeping for 5 minutes"), std::string::npos);
  daemon.signal(SIGINT);
  EXPECT_EQ(daemon.wait(10s), 0) << daemon.err();
}

// A folder filled by daemons (2-level) and by `sync` (3-level): every pull road reads both, each
// peer once, never this device's own files, and a named database that is no peer is an error.
TEST_F(SyncProgram, EveryPullFindsBothLayouts) {
  start_server();
  make_peer(sync_dir_ / "dev-two" / "test.db", "two-window", "twohost");
  make_peer(sync_dir_ / "threehost" / "dev-three" / "test.db", "three-window", "threehost");
  RunOutcome synced = run(args({"sync"}));
  ASSERT_EQ(synced.code, 0) << synced.out << synced.err;
  auto buckets = http_request(port_, "GET", "/api/0/buckets/").body;
  EXPECT_NE(buckets.find("two-window-synced-from-twohost"), std::string::npos) << buckets;
  EXPECT_NE(buckets.find("three-window-synced-from-threehost"), std::string::npos) << buckets;
  EXPECT_EQ(synced.out.find("Zero peers"), std::string::npos) << synced.out;
  // A second pass of the same road: the own file it pushed is never taken for a peer.
  RunOutcome again = run(args({"sync"}));
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("Zero peers"), std::string::npos) << again.out;

  // --sync-db names one file of either layout.
  fs::path four = sync_dir_ / "fourhost" / "dev-four" / "test.db";
  make_peer(four, "four-window", "fourhost");
  RunOutcome named = run(args({"sync", "--sync-db", four.string(), "--mode", "pull"}));
  ASSERT_EQ(named.code, 0) << named.out << named.err;
  EXPECT_NE(http_request(port_, "GET", "/api/0/buckets/").body.find("four-window-synced-from-"),
            std::string::npos);

  auto info = models::parse_json(http_request(port_, "GET", "/api/0/info").body);
  ASSERT_TRUE(info);
  const std::string own = info->find("device_id")->get<std::string>();
  std::ofstream(sync_dir_ / "stray.db") << "x";
  struct Case {
    fs::path db;
    std::string err;
  } cases[] = {
      {sync_dir_ / "stray.db", "is not a peer database of " + sync_dir_.string()},
      {sync_dir_ / own / "test.db", "is this device's own database"},
  };
  for (const auto& c : cases) {
    RunOutcome r = run(args({"sync", "--sync-db", c.db.string(), "--mode", "pull"}));
    EXPECT_EQ(r.code, 1) << c.db << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.db << r.err;
  }
}

// status reads every database immutable and read-only: the sync folder is the same afterwards;
// list closes what it opened, so no store worker complains.
TEST_F(SyncProgram, StatusChangesNothingAndListLogsNoError) {
  start_server();
  make_peer(sync_dir_ / "dev-two" / "test.db", "two-window", "twohost");
  make_peer(sync_dir_ / "threehost" / "dev-three" / "test.db", "three-window", "threehost");
  ASSERT_EQ(run(args({"sync"})).code, 0);
  const auto before = tree(sync_dir_);
  RunOutcome status = run(args({"status"}));
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(tree(sync_dir_), before);
  EXPECT_EQ(status.out.find("not a database"), std::string::npos) << status.out;

  RunOutcome listed = run(args({"list"}));
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find(" - three-window"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("ERROR"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("RecvError"), std::string::npos) << listed.out;
}

// Anyone who can write the shared folder can put a FIFO or a link there: a pass and status go on
// without waiting on it, name it, and status shows why it is not pulled.
TEST_F(SyncProgram, FifosAndLinksInTheSyncFolderNeitherHoldNorHide) {
  start_server();
  make_peer(sync_dir_ / "dev-two" / "test.db", "two-window", "twohost");
  fs::path elsewhere = home_.root() / "elsewhere";
  make_peer(elsewhere / "dev-x" / "test.db", "x-window", "xhost");
  fs::create_directories(sync_dir_ / "host" / "dev3");
  for (const fs::path& fifo :
       {sync_dir_ / "dev-two" / "x.db", sync_dir_ / "host" / "dev3" / "y.db", sync_dir_ / "z.db"}) {
    ASSERT_TRUE(zv::testing::make_fifo(fifo)) << fifo;
  }
  fs::create_directory_symlink(elsewhere, sync_dir_ / "linkhost");

  RunOutcome pulled = run(args({"sync", "--mode", "pull"}));
  ASSERT_EQ(pulled.code, 0) << pulled.out << pulled.err;
  EXPECT_NE(pulled.out.find("skipping " + (sync_dir_ / "dev-two" / "x.db").string() +
                            ": FIFO, not a regular file"),
            std::string::npos)
      << pulled.out;
  EXPECT_NE(pulled.out.find("skipping " + (sync_dir_ / "linkhost").string() +
                            ": symbolic link, not followed"),
            std::string::npos)
      << pulled.out;
  auto buckets = http_request(port_, "GET", "/api/0/buckets/").body;
  EXPECT_NE(buckets.find("two-window-synced-from-twohost"), std::string::npos) << buckets;
  EXPECT_EQ(buckets.find("x-window"), std::string::npos) << buckets;

  RunOutcome status = run(args({"status"}));
  ASSERT_EQ(status.code, 0) << status.err;
  for (const fs::path& fifo :
       {sync_dir_ / "dev-two" / "x.db", sync_dir_ / "host" / "dev3" / "y.db", sync_dir_ / "z.db"}) {
    EXPECT_NE(status.out.find(fifo.string() + "  -\n    not pulled: FIFO, not a regular file"),
              std::string::npos)
        << fifo << status.out;
  }
  EXPECT_NE(status.out.find((sync_dir_ / "linkhost").string() +
                            "  -\n    not pulled: symbolic link, not followed"),
            std::string::npos)
      << status.out;
}

// zv-desktop on a profile of its own, its port set in its own config.toml (which zv-sync never
// reads), starts the zv-sync module with the default arguments ("daemon"): the module still
// reaches this server, so its staging folder is named after this server's device id and its
// report lands in the profile's folder.
TEST_F(SyncProgram, ModuleStartedByDesktopReachesThatServer) {
  port_ = free_port();
  fs::path config = home_.config() / "zorvek-work" / "zv-desktop" / "config.toml";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "port = " << port_ << "\ndiscovery_paths = [\""
                        << program_path("zv-sync").parent_path().string()
                        << "\"]\n[autostart]\nenabled = false\nminimized = true\n"
                        << "modules = [{ name = \"zv-sync\", args = \"daemon\" }]\n";
  fs::create_directories(home_.root() / "server");
  server_.emplace(
      program_path("zv-desktop"), std::vector<std::string>{"--daemon", "--profile", "work"},
      home_.environment({{"ZV_SYNC_DIR", sync_dir_.string()}}), home_.root() / "server");
  ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << server_->err();
  fs::path log = home_.cache() / "zorvek-work" / "Logs" / "zv-desktop" / "zv-desktop.log";
  fs::path report =
      home_.data() / "zorvek-work" / "zv-server-core" / "zv-sync" / "last-sync-report.json";
  ASSERT_TRUE(wait_for_file_text(report, "\"mode\": \"push\"", 30s)) << read_file(log);
  auto info = models::parse_json(http_request(port_, "GET", "/api/0/info").body);
  ASSERT_TRUE(info);
  auto id = info->find("device_id");
  ASSERT_TRUE(id && id->is_string());
  const std::string device_id = id->get<std::string>();
  EXPECT_TRUE(fs::exists(sync_dir_ / device_id / "test.db")) << read_file(log);
}

// A host name that is not valid UTF-8 reaches the client with U+FFFD for its bad bytes, as status
// shows while the server is down. The name is set in a user and UTS namespace of the run's own.
TEST_F(SyncProgram, AHostNameThatIsNoUtf8ShowsReplacementCharacters) {
  fs::path out_dir = home_.root() / "uts";
  fs::create_directories(out_dir);
  {
    Process probe("/usr/bin/unshare", {"--user", "--map-root-user", "--uts", "true"},
                  home_.environment(), out_dir);
    if (probe.wait(10s) != 0) GTEST_SKIP() << "no user namespaces here";
  }
  std::vector<std::string> argv{
      "--user",
      "--map-root-user",
      "--uts",
      "/usr/bin/python3",
      "-c",
      "import os, socket, sys; socket.sethostname(b'bad\\xff.x'); os.execv(sys.argv[1], "
      "sys.argv[1:])",
      program_path("zv-sync").string()};
  for (const std::string& a : args({"status"})) argv.push_back(a);
  Process p("/usr/bin/unshare", argv, home_.environment(), out_dir);
  ASSERT_EQ(p.wait(60s), 0) << p.err();
  EXPECT_NE(p.out().find("local hostname: bad\xEF\xBF\xBD\n"), std::string::npos) << p.out();
}

}  // namespace
}  // namespace zv::e2e
