// zv-desktop supervising module programs: small shell scripts that record how they were started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/port.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test writes its scripts and configuration first, then calls start(), and reads the outcome
// from two files: the record the scripts append to and zv-desktop's log.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    modules_ = home_.root() / "bin";
    fs::create_directories(modules_);
    record_ = home_.root() / "record";
  }

  // A module program that appends "<name> <start time> <args...>" to the record, then runs body.
  void module(const std::string& name, const std::string& body) {
    fs::path p = modules_ / name;
    // The line is written before the body runs, so even a module that exits at once leaves one
    // line per start. `$*` joins the arguments with spaces, so the record shows 'a b' and a b
    // alike. The fraction in the time lets a test measure the gaps between starts.
    zv::testing::write_program(p, "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"" + name +
                                      " $(date +%s.%N) $*\" >> '" + record_.string() + "'\n" +
                                      body + "\n");
  }

  // `modules` is pasted inside the TOML array as it stands. `extra` follows the [autostart] table,
  // so it needs a table header of its own or its keys would land there. The port written here
  // differs from the one start() passes on the command line.
  void config(const std::string& modules, const std::string& extra = "") {
    fs::path file = home_.config() / "zorvek" / "zv-desktop" / "config.toml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "port = 5600\ndiscovery_paths = []\n[autostart]\nenabled = true\n"
                        << "minimized = true\nmodules = [" << modules << "]\n"
                        << extra;
  }

  void start(uint16_t port, std::map<std::string, std::string> env = {}) {
    port_ = port;
    // Set last, so it replaces a PATH the caller passed. The script folder comes first and wins
    // over a system program of the same name.
    env["PATH"] = modules_.string() + ":/usr/bin:/bin";
    desktop_.emplace(program_path("zv-desktop"),
                     std::vector<std::string>{"--daemon", "--port", std::to_string(port)},
                     home_.environment(env), home_.root());
    // A failure here returns from start() only; the calling test goes on.
    ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << desktop_->err();
  }

  int stop() {
    desktop_->signal(SIGTERM);
    auto code = desktop_->wait(30s);
    // -1 stands for a process that did not end in time, so comparing with 0 fails for a hang as
    // well as for a bad exit.
    return code ? *code : -1;
  }

  // Record lines, waiting until at least `count` are there.
  std::vector<std::string> records(size_t count, std::chrono::seconds timeout = 20s) {
    // At the deadline the lines found so far are returned, possibly fewer than `count`, so callers
    // check the size. Asking for one line more than expected, with a short timeout, tests that no
    // further start happened.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::vector<std::string> lines;
      std::istringstream in(read_file(record_));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string log() { return read_file(desktop_log(home_)); }

  bool log_has(const std::string& text, std::chrono::seconds timeout = 20s) {
    return wait_for_file_text(desktop_log(home_), text, timeout);
  }

  // Starts the daemon with one module that starts a child of its own; the module's and the
  // child's process ids (fewer when they did not appear).
  std::vector<pid_t> start_parent_module() {
    fs::path pids = home_.root() / "pids";
    // `$!` is the sleeping child and `$$` the script itself. The final `wait` keeps the script
    // alive as long as its child, so both processes exist when the daemon ends.
    module("zv-parent", "sleep 300 & echo $! >> '" + pids.string() + "'\necho $$ >> '" +
                            pids.string() + "'\nwait");
    config(R"("zv-parent")");
    start(free_port());
    // The empty result makes the caller's check for two ids fail.
    if (records(1).size() != 1u) return {};
    return pids_in(pids, 2);
  }

  // The process ids written to `file`, waiting until there are `count`.
  static std::vector<pid_t> pids_in(const fs::path& file, size_t count) {
    std::vector<pid_t> found;
    // At most 200 rounds of 50 ms, about 10 seconds. Each round reads the file from its start, so
    // the ids of the round before are cleared first.
    for (int i = 0; i < 200 && found.size() < count; ++i) {
      found.clear();
      std::istringstream in(read_file(file));
      for (pid_t p; in >> p;) found.push_back(p);
      if (found.size() < count) std::this_thread::sleep_for(50ms);
    }
    return found;
  }

  // Whether the process `pid` is gone within five seconds.
  static bool ends(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
      if (!zv::platform::process_exists(pid)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // "zv-args 12.5 --x y" becomes "zv-args --x y": the rest of the line keeps its leading space,
  // which then separates name and arguments. A start without arguments leaves just a space there,
  // which is trimmed, giving the bare name.
  static std::string without_time(const std::string& record) {
    std::istringstream in(record);
    std::string name, time, rest;
    in >> name >> time;
    std::getline(in, rest);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return name + rest;
  }

  TempHome home_;
  fs::path modules_, record_;
  uint16_t port_ = 0;
  // Declared last and so destroyed first, while the home it runs in is still there.
  std::optional<Process> desktop_;
};

TEST_F(ModulesTest, ArgumentsPerCase) {
  module("zv-plain", "sleep 60");
  module("zv-full", "sleep 60");
  module("zv-args", "sleep 60");
  module("zv-broken", "sleep 60");
  // In the file the last value reads "\"open", which TOML turns into "open with its quote never
  // closed. That module is still started, but without arguments. The others cover no arguments
  // given, arguments in the module's own entry, arguments from [module_args], and a program that
  // does not exist.
  config(
      R"("zv-plain", { name = "zv-full", args = "daemon 'a b'" }, "zv-args", "zv-broken", "zv-absent")",
      "[module_args]\n\"zv-args\" = \"--x y\"\n\"zv-broken\" = \"\\\"open\"\n");
  uint16_t port = free_port();
  start(port);
  // Four lines for five configured modules, as zv-absent has no script to record a start.
  auto lines = records(4);
  // A set, because the modules may write their lines in any order.
  std::set<std::string> got;
  for (const auto& l : lines) got.insert(without_time(l));
  EXPECT_EQ(got, (std::set<std::string>{"zv-plain --port " + std::to_string(port),
                                        "zv-full daemon a b", "zv-args --x y", "zv-broken"}));
  EXPECT_TRUE(
      log_has("Failed to parse args for module zv-broken (\"\\\"open\"): missing closing "
              "quote"));
  EXPECT_TRUE(log_has("Module zv-absent not found in PATH"));
  EXPECT_EQ(stop(), 0);
}

TEST_F(ModulesTest, CrashBackOffAndGivingUp) {
  module("zv-crash", "echo 'cannot read the sync folder: Permission denied' >&2\nexit 3");
  module("zv-done", "exit 0");
  config(R"("zv-crash", "zv-done")");
  start(free_port());
  // Four starts of zv-crash and one of zv-done. With pauses of 2, 4 and 8 seconds the last start
  // comes about 14 seconds after the first, hence the longer timeout.
  auto lines = records(5, 40s);
  std::vector<double> starts;
  size_t done = 0;
  for (const auto& l : lines) {
    std::istringstream in(l);
    std::string name;
    double t;
    in >> name >> t;
    if (name == "zv-crash") starts.push_back(t);
    done += name == "zv-done";
  }
  ASSERT_EQ(starts.size(), 4u) << log();
  // The margins are uneven because a loaded machine only makes a start later: the 2-second pause
  // may measure 1.5 to 5 seconds, the 8-second one 7.5 to 11.
  const double expected[] = {2, 4, 8};
  for (int i = 0; i < 3; ++i) {
    double gap = starts[i + 1] - starts[i];
    EXPECT_GT(gap, expected[i] - 0.5) << i;
    EXPECT_LT(gap, expected[i] + 3) << i;
  }
  EXPECT_TRUE(log_has("Module zv-crash crashed (attempt 1 of 3); restarting in 2s"));
  EXPECT_TRUE(log_has("Module zv-crash crashed (attempt 2 of 3); restarting in 4s"));
  EXPECT_TRUE(log_has("Module zv-crash crashed (attempt 3 of 3); restarting in 8s"));
  // Logged after the fourth crash, when the three restarts are used up.
  EXPECT_TRUE(
      log_has("zv-crash: Couldn\u2019t restart after several tries, so it was left stopped."));
  EXPECT_TRUE(log_has("Module zv-done exited successfully"));
  // What the module said on its standard error is in the log, as it came and with the crash.
  EXPECT_TRUE(
      log_has("[zv_desktop_lib::manager] zv-crash: cannot read the sync folder: "
              "Permission denied\n"));
  EXPECT_TRUE(log_has("Module zv-crash stderr: cannot read the sync folder: Permission denied\n"));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(records(6, 1s).size(), 5u);  // no fifth start, zv-done started once
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(stop(), 0);
}

TEST_F(ModulesTest, NotificationLinesAreRelayed) {
  // One line for each way output is handled: a JSON object becomes a notification, while broken
  // JSON and plain text are logged as output. `exec` replaces the shell, so the module's own
  // process is the one sleeping.
  module("zv-notify",
         "echo '{\"title\":\"Hello\",\"message\":\"World\",\"app\":\"Zorvek\"}'\n"
         "echo '{not json'\necho 'plain text'\nexec sleep 60");
  config(R"("zv-notify")");
  uint16_t port = free_port();
  start(port);
  EXPECT_EQ(without_time(records(1)[0]), "zv-notify --output-only --port " + std::to_string(port));
  EXPECT_TRUE(log_has("Notification (suppressed in daemon mode): Hello \u2014 World"));
  EXPECT_TRUE(log_has("zv-notify output: {not json"));
  EXPECT_TRUE(log_has("zv-notify output: plain text"));
  EXPECT_EQ(stop(), 0);
}

TEST_F(ModulesTest, NotifyWithoutOutputOnlyFallsBack) {
  // The record line is written before this check, so the refused start counts as the first line
  // and the start without the option as the second.
  module("zv-notify",
         "case \"$1\" in --output-only) echo 'No such option: --output-only' >&2; exit 2;; esac\n"
         "exec sleep 60");
  config(R"("zv-notify")");
  uint16_t port = free_port();
  start(port);
  auto lines = records(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(without_time(lines[1]), "zv-notify --port " + std::to_string(port));
  EXPECT_TRUE(
      log_has("zv-notify module doesn't support --output-only, falling back to default behavior"));
  EXPECT_EQ(stop(), 0);
}

// Every descriptor the three programs open is closed on exec: nothing they start (a module, a
// browser, the web view's helpers) holds the server's socket, a connection, the store's files or
// a log. The real zv-notify and zv-sync run as the modules zv-desktop starts, beside a module
// that only sleeps.
TEST_F(ModulesTest, NoProgramHandsItsDescriptorsToWhatItStarts) {
  const fs::path sleeper_pid = home_.root() / "sleeper.pid";
  // `exec` keeps the process id, so the number written by the shell is that of the sleeping
  // program.
  module("zv-sleeper", "echo $$ > '" + sleeper_pid.string() + "'\nexec sleep 300");
  for (const char* program : {"zv-notify", "zv-sync"}) {
    // Written directly rather than through module(), so these two leave no record lines. `exec`
    // puts the real program in the script's process, where it can be found by name below, and "$@"
    // passes the arguments on unchanged.
    zv::testing::write_program(modules_ / program,
                               "#!/bin/sh\nexec '" + program_path(program).string() + "' \"$@\"\n");
  }
  config(R"("zv-sleeper", "zv-notify", { name = "zv-sync", args = "daemon" })");
  start(free_port(), {{"ZV_SYNC_DIR", (home_.root() / "sync").string()}});
  const fs::path report =
      home_.data() / "zorvek" / "zv-server-core" / "zv-sync" / "last-sync-report.json";
  // Up to 20 seconds. The report and the log line after it show that both programs have got to
  // work, so their files have had a chance to be opened.
  for (int i = 0; i < 400 && !fs::exists(report); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(report)) << log();
  ASSERT_TRUE(wait_for_file_text(home_.cache() / "zorvek" / "Logs" / "zv-notify" / "zv-notify.log",
                                 "Logging initialized", 20s))
      << log();
  ASSERT_FALSE(pids_in(sleeper_pid, 1).empty());
  const pid_t sleeper = pids_in(sleeper_pid, 1).front();
  // A connection the server has taken, open while the descriptors are looked at.
  auto connection = zv::platform::connect_to_loopback(port_);
  ASSERT_TRUE(connection.has_value());
  // Gives the server time to accept; until then the connection has no descriptor in zv-desktop.
  std::this_thread::sleep_for(300ms);

  std::map<std::string, pid_t> programs{{"zv-desktop", desktop_->pid()}};
  for (const auto& [pid, name] : descendants(desktop_->pid())) {
    if (name == "zv-notify" || name == "zv-sync") programs[name] = pid;
  }
  // Guards the loop below, which would pass over a program that was not found.
  ASSERT_EQ(programs.size(), 3u) << log();
  std::set<std::string> held;  // what no program it starts may hold
  // Taken after connecting, so that the new connection can be among the names.
  const std::set<std::string> tcp = tcp_socket_names();
  for (const auto& [name, pid] : programs) {
    for (const auto& d : open_descriptors(pid)) {
      // The standard streams are meant to be inherited.
      if (d.fd <= 2) continue;
      EXPECT_TRUE(d.close_on_exec) << name << " descriptor " << d.fd << ": " << d.target;
      // Only zv-desktop's descriptors are collected, since it is the one that starts the sleeper.
      // For the other two programs the close-on-exec flag is the whole check.
      if (name == "zv-desktop" &&
          (tcp.contains(d.target) || d.target.starts_with(home_.root().string()))) {
        held.insert(d.target);
      }
    }
  }
  // Without this and the count below, an empty set would let the sleeper's checks pass without
  // testing anything.
  EXPECT_TRUE(held.contains(home_.data().string() + "/zorvek/zv-server-core/sqlite.db")) << log();
  EXPECT_GE(held.size(), 5u);  // the listening socket, the connection, the store, lock, log
  std::vector<int> numbers;
  for (const auto& d : open_descriptors(sleeper)) {
    numbers.push_back(d.fd);
    EXPECT_FALSE(held.contains(d.target)) << d.fd << ": " << d.target;
  }
  // Stricter than the set: it also catches an inherited descriptor that was not collected, such as
  // a pipe.
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
  zv::platform::close_file(*connection);
  EXPECT_EQ(stop(), 0);
}

TEST_F(ModulesTest, EveryModuleAndItsChildrenEndWithTheDaemon) {
  std::vector<pid_t> alive = start_parent_module();
  ASSERT_EQ(alive.size(), 2u);
  EXPECT_EQ(stop(), 0);
  // Polled, as the child is not the daemon's own and may end slightly after it.
  for (pid_t p : alive) EXPECT_TRUE(ends(p)) << p;
}

// Killed outright, the daemon cannot stop anything itself; what its modules started still ends.
TEST_F(ModulesTest, ModulesAndTheirChildrenEndWhenTheDaemonIsKilled) {
  std::vector<pid_t> alive = start_parent_module();
  ASSERT_EQ(alive.size(), 2u);
  desktop_->signal(SIGKILL);
  // Any exit status will do after SIGKILL; what matters is that the daemon is gone before its
  // modules are looked at.
  EXPECT_TRUE(desktop_->wait(30s));
  for (pid_t p : alive) EXPECT_TRUE(ends(p)) << p;
}

}  // namespace
}  // namespace zv::e2e
