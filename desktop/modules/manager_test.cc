/*
 * Tests the manager from outside. The first tests call the pure helpers for argument lists, debug
 * text and notification lines. The rest write small shell scripts, run them as real child
 * processes through start_manager_with, and observe them through a recording user interface, the
 * captured log and the shared state. Runner and manager threads work while a test looks on, so the
 * tests poll or wait with a limit, hold the state's mutex whenever they touch the state, and let
 * go of it before wait_for_runners.
 */
#include "desktop/modules/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/temp_files.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using W = std::vector<std::string>;

TEST(ModuleCommandArgs, PerCase) {
  struct Case {
    std::string name;
    // Absent and empty differ: with port 5666, zv-a gets "--port 5666" when this is absent but
    // nothing for an empty list, which counts as configured.
    std::optional<W> args;
    uint16_t port;
    bool notify;
    W expected;
  } cases[] = {
      {"zv-a", std::nullopt, 5600, false, {}},
      {"zv-a", std::nullopt, 5666, false, {"--port", "5666"}},
      {"zv-a", W{"daemon"}, 5666, false, {"daemon"}},
      {"zv-a", W{}, 5666, false, {}},
      {"zv-notify", W{"--verbose"}, 5600, true, {"--output-only", "--verbose"}},
      {"zv-notify", std::nullopt, 5666, true, {"--output-only", "--port", "5666"}},
      {"zv-notify", W{"-v"}, 5666, true, {"--output-only", "--port", "5666", "-v"}},
      // zv-sync always learns this instance's port, before its subcommand.
      {"zv-sync", W{"daemon"}, 5601, false, {"--port", "5601", "daemon"}},
      {"zv-sync", W{"daemon"}, 5600, false, {"--port", "5600", "daemon"}},
      {"zv-sync", std::nullopt, 5600, false, {"--port", "5600"}},
      {"zv-sync", W{}, 5601, false, {"--port", "5601"}},
      {"zv-sync", W{"--verbose", "sync"}, 5601, false, {"--port", "5601", "--verbose", "sync"}},
      // An explicit port in the configured arguments wins.
      {"zv-sync", W{"--port", "7000", "daemon"}, 5601, false, {"--port", "7000", "daemon"}},
      {"zv-sync", W{"--port=7000", "daemon"}, 5601, false, {"--port=7000", "daemon"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_command_args(c.name, c.args, c.port, c.notify), c.expected) << c.name;
  }
}

TEST(ModulesDebugString, NamesTheSixFieldsInOrder) {
  std::map<std::string, Module> modules;
  Module& a = modules["zv-a"];
  a.path = "/x/zv-a";
  a.run_state = true;
  a.pid = 7;
  a.restart_count = 2;
  // The quote inside the second argument checks the escaping: a"b must come out as "a\"b".
  a.args = W{"-v", "a\"b"};
  // This entry leaves the optional fields unset, so that each of them prints as None.
  Module& b = modules["zv-b"];
  b.path = "/y/zv-b";
  b.pending_shutdown = true;
  EXPECT_EQ(modules_debug_string(modules),
            "{\"zv-a\": Module { path: \"/x/zv-a\", run_state: Some(true), pid: Some(7), "
            "restart_count: 2, pending_shutdown: false, args: Some([\"-v\", \"a\\\"b\"]) }, "
            "\"zv-b\": Module { path: \"/y/zv-b\", run_state: None, pid: None, restart_count: 0, "
            "pending_shutdown: true, args: None }}");
}

// Unknown members such as "app" are ignored. Refused are a missing message, a title that is a
// number, broken JSON, an array, and a complete object with text after it.
TEST(NotificationLine, OnlyObjectsWithStringTitleAndMessage) {
  auto n = notification_from_line(R"({"title":"T","message":"M","app":"Zorvek"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->title, "T");
  EXPECT_EQ(n->message, "M");
  for (const char* line : {R"({"title":"T"})", R"({"title":1,"message":"M"})", "{nope", "[1]",
                           " {\"title\":\"T\",\"message\":\"M\"}x"}) {
    EXPECT_FALSE(notification_from_line(line)) << line;
  }
}

// Records what the manager tells the person.
class RecordingUi : public ManagerUi {
 public:
  void notification(const std::string& t, const std::string& m) override {
    push("notification " + t + "|" + m);
  }
  void module_recovered(const std::string& name) override { push("recovered " + name); }
  void module_alert(const std::string& name, const std::string& text, bool) override {
    // Keeps the first line of the alert only. Without a line feed, find gives npos and substr
    // takes the whole text.
    push("alert " + name + " " + text.substr(0, text.find('\n')));
  }
  // State refreshes are left out, so the event counts that the tests wait for cover notifications,
  // recoveries and alerts alone.
  void modules_changed(const ModuleStates&) override {}
  // Returns a copy of the events once there are at least `count`, or whatever has arrived after 30
  // seconds, so the result can be shorter or longer than asked for.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  void push(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The test's module scripts live in one folder of this run, removed when the tests end.
class ScriptDir : public ::testing::Environment {
 public:
  static const fs::path& path() {
    // Made on first use and once only, so every script of the run shares the folder.
    static const fs::path made = [] {
      auto made = zv::platform::make_private_temp_dir("zv-manager-test-");
      if (!made) throw std::runtime_error("cannot make a temporary folder");
      return *made;
    }();
    return made;
  }
  void TearDown() override {
    // A failed removal must not fail the run, so the error is dropped.
    std::error_code ignored;
    fs::remove_all(path(), ignored);
  }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
[[maybe_unused]] const auto* const kScriptDir = ::testing::AddGlobalTestEnvironment(new ScriptDir);

// The file name becomes part of the path, so a later script of the same name replaces the earlier
// one, as happens with zv-notify.
fs::path script(const std::string& name, const std::string& body) {
  fs::path p = ScriptDir::path() / name;
  zv::testing::write_program(p, "#!/bin/sh\n" + body + "\n");
  return p;
}

TEST(Manager, CrashingModuleIsRestartedThreeTimesThenLeftStopped) {
  auto ui = std::make_shared<RecordingUi>();
  std::map<std::string, Module> modules;
  modules["zv-crash"].path = script("zv-crash", "exit 1");
  // With a unit of 5 ms the delays are 10, 20 and 40 ms, while the alerts still speak of 2, 4 and
  // 8 seconds. The count would start again only after a run of 3 s (600 units), which this script
  // never reaches.
  auto shared = start_manager_with(5600, ui, modules, {"zv-crash"}, std::chrono::milliseconds(5));
  // Three restarts give an alert and a recovery each, and the fourth crash gives the last alert: 3
  // * 2 + 1 = 7.
  auto events = ui->wait_for(7);
  ASSERT_GE(events.size(), 7u);
  EXPECT_EQ(events[0], "alert zv-crash Stopped unexpectedly. Restarting in 2 seconds\u2026");
  EXPECT_EQ(events[1], "recovered zv-crash");
  EXPECT_EQ(events[2], "alert zv-crash Stopped unexpectedly. Restarting in 4 seconds\u2026");
  EXPECT_EQ(events[3], "recovered zv-crash");
  EXPECT_EQ(events[4], "alert zv-crash Stopped unexpectedly. Restarting in 8 seconds\u2026");
  EXPECT_EQ(events[5], "recovered zv-crash");
  EXPECT_EQ(events[6],
            "alert zv-crash Couldn\u2019t restart after several tries, so it was left stopped.");
  std::lock_guard lock(shared->mutex());
  // The map was passed by value, so the outcome shows in the shared state and not in the local
  // `modules`.
  EXPECT_EQ(shared->state().modules["zv-crash"].restart_count, 3u);
  EXPECT_TRUE(shared->state().modules["zv-crash"].pending_shutdown);
}

// Each line a module writes to its standard error is logged under its name as it comes; the
// crash is reported with the last twenty of them.
TEST(Manager, AModulesStandardErrorIsLoggedAndItsLastLinesReportItsCrash) {
  zv::testing::LogCapture out("%l %v", std::nullopt);
  auto ui = std::make_shared<RecordingUi>();
  std::map<std::string, Module> modules;
  modules["zv-talk"].path =
      script("zv-talk",
             "i=1; while [ $i -le 25 ]; do echo \"line $i\" >&2; i=$((i+1)); done\n"
             "printf 'windows\\r\\nbad \\377 byte\\nno line feed' >&2\nexit 1");
  modules["zv-quiet"].path = script("zv-quiet", "exit 1");
  // The long unit puts the first restart two seconds after the crash, which leaves time to stop
  // everything before a second run could log the same lines again.
  auto shared = start_manager_with(5600, ui, modules, {"zv-talk", "zv-quiet"},
                                   std::chrono::milliseconds(1000));
  // Polls for up to about ten seconds until both crash reports are in the log, as the two modules
  // end in no fixed order.
  for (int i = 0; i < 1000 && !(out.contains("error Module zv-quiet wrote nothing") &&
                                out.contains("error Module zv-talk stderr: "));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(shared->mutex());
    // Also calls off the restarts that are waiting out their delay.
    stop_all_modules(shared->state());
  }
  const std::string log = out.text();
  std::vector<std::string> said, expected;
  for (const auto& line : out.lines()) {
    if (line.starts_with("info zv-talk: ")) said.push_back(line);
  }
  for (int i = 1; i <= 25; ++i) expected.push_back("info zv-talk: line " + std::to_string(i));
  // The carriage return is dropped, the byte 0xFF (octal 377) becomes U+FFFD, and the last line
  // counts although no line feed ends it.
  for (const char* line : {"windows", "bad \uFFFD byte", "no line feed"}) {
    expected.push_back(std::string("info zv-talk: ") + line);
  }
  EXPECT_EQ(said, expected) << log;
  std::string last;
  for (int i = 9; i <= 25; ++i) last += "line " + std::to_string(i) + "\n";
  EXPECT_NE(
      log.find("error Module zv-talk stderr: " + last + "windows\nbad \uFFFD byte\nno line feed\n"),
      std::string::npos)
      << log;
  // Would be found if the report kept 21 lines instead of twenty.
  EXPECT_EQ(log.find("zv-talk stderr: line 8\n"), std::string::npos) << log;
  EXPECT_NE(log.find("error Module zv-quiet wrote nothing to its standard error before it "
                     "stopped\n"),
            std::string::npos)
      << log;
}

// A run of 600 delay units (ten minutes in production, 1.2 s here) gives a module its three
// restarts back; shorter runs do not.
TEST(Manager, AModuleThatRanWellGetsItsRestartsBack) {
  auto ui = std::make_shared<RecordingUi>();
  fs::path runs = ScriptDir::path() / "zv-long.runs";
  // The script takes its run number from the line count of this file, so a leftover file would
  // shift which run is the long one.
  fs::remove(runs);
  std::map<std::string, Module> modules;
  // The fourth run lasts 1.5 s; every other one crashes at once.
  modules["zv-long"].path =
      script("zv-long", "echo run >> '" + runs.string() + "'\n" + "[ $(wc -l < '" + runs.string() +
                            "') -eq 4 ] && sleep 1.5\nexit 1");
  // 600 units of 2 ms are 1.2 s, so the fourth run of 1.5 s is long enough to start the count
  // again.
  auto shared = start_manager_with(5600, ui, modules, {"zv-long"}, std::chrono::milliseconds(2));
  // Runs 1 to 3 use up the delays 2, 4 and 8. Run 4 lasts long enough, so its end starts again at
  // 2, runs 5 and 6 get 4 and 8, and run 7 is given up: six restarts with two events each, and one
  // last alert, make 13.
  auto events = ui->wait_for(13);
  ASSERT_EQ(events.size(), 13u);
  const std::string restart = "alert zv-long Stopped unexpectedly. Restarting in ";
  const char* seconds[] = {"2", "4", "8", "2", "4", "8"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(events[2 * i], restart + seconds[i] + " seconds\u2026") << i;
    EXPECT_EQ(events[2 * i + 1], "recovered zv-long") << i;
  }
  EXPECT_EQ(events[12],
            "alert zv-long Couldn\u2019t restart after several tries, so it was left stopped.");
  std::lock_guard lock(shared->mutex());
  EXPECT_EQ(shared->state().modules["zv-long"].restart_count, 3u);
  fs::remove(runs);
}

TEST(Manager, NotifyLinesBecomeNotificationsAndStopEndsTheModule) {
  auto ui = std::make_shared<RecordingUi>();
  std::map<std::string, Module> modules;
  modules["zv-notify"].path =
      script("zv-notify", "echo '{\"title\":\"T\",\"message\":\"M\"}'; echo '{bad'; exec sleep 60");
  modules["zv-ok"].path = script("zv-ok", "exit 0");
  // zv-missing is configured to start but has no entry in the table; it must not keep the others
  // from starting.
  auto shared = start_manager_with(5600, ui, modules, {"zv-notify", "zv-ok", "zv-missing"},
                                   std::chrono::milliseconds(5));
  EXPECT_EQ(ui->wait_for(1)[0], "notification T|M");
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(shared->mutex());
      // An absent run state equals neither true nor false, so a module that has not been started
      // yet satisfies neither test.
      if (shared->state().modules["zv-notify"].run_state == true &&
          shared->state().modules["zv-ok"].run_state == false) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(shared->mutex());
    // An exit with status 0 is no crash and uses up no restart.
    EXPECT_EQ(shared->state().modules["zv-ok"].restart_count, 0u);
    stop_all_modules(shared->state());
  }
  EXPECT_TRUE(shared->wait_for_runners(std::chrono::seconds(10)));
  // wait_for_runners tells only that the runner threads have ended. The pause lets the manager
  // thread read their last messages, and gives a wrong restart, due after 10 ms, time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(shared->mutex());
  EXPECT_EQ(shared->state().modules["zv-notify"].run_state, false);
  EXPECT_EQ(shared->state().modules["zv-notify"].restart_count, 0u);
  EXPECT_EQ(ui->wait_for(1).size(), 1u);  // no alert: a stopped module is not restarted
}

TEST(Manager, AModuleThatIgnoresTheStopIsEndedWithItsChildren) {
  auto ui = std::make_shared<RecordingUi>();
  std::map<std::string, Module> modules;
  fs::path pids = ScriptDir::path() / "zv-stubborn.pids";
  fs::remove(pids);
  // Both the shell and its background child ignore TERM, and the child's process id goes to the
  // file so that the test can follow it.
  modules["zv-stubborn"].path =
      script("zv-stubborn", "trap '' TERM\n(trap '' TERM; exec sleep 60) & echo $! > '" +
                                pids.string() + "'\nwhile :; do sleep 1; done");
  auto shared =
      start_manager_with(5600, ui, modules, {"zv-stubborn"}, std::chrono::milliseconds(5));
  pid_t grandchild = 0;
  for (int i = 0; i < 1000 && grandchild == 0; ++i) {
    // While the file is missing or empty the extraction fails and leaves the value at 0.
    std::ifstream(pids) >> grandchild;
    bool started;
    {
      std::lock_guard lock(shared->mutex());
      started = shared->state().modules["zv-stubborn"].pid.has_value();
    }
    if (grandchild == 0 || !started) {
      // The loop ends on a nonzero id, so it is cleared until the manager has recorded the
      // module's process id too; the stop below needs that to reach the process.
      grandchild = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_GT(grandchild, 0);
  {
    std::lock_guard lock(shared->mutex());
    stop_all_modules(shared->state());
  }
  EXPECT_FALSE(shared->wait_for_runners(std::chrono::milliseconds(300)));  // TERM is ignored
  {
    std::lock_guard lock(shared->mutex());
    // KILL cannot be ignored, and it goes to the whole group, so the background child ends as
    // well.
    kill_all_modules(shared->state());
  }
  EXPECT_TRUE(shared->wait_for_runners(std::chrono::seconds(30)));
  bool gone = false;
  // The grandchild was not started by this process, so its end cannot be waited for directly and
  // is polled for up to about five seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !zv::platform::process_exists(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  fs::remove(pids);
}

// Holds the manager thread at its first user-interface refresh (the one for Init) until let go, so
// that a test can act while a runner's Started message is still waiting in the channel.
class HeldUi : public RecordingUi {
 public:
  // Waits on this class's own mutex, apart from the one that guards the recorded events. Once
  // released_ is set it stays set, so later refreshes pass straight through.
  void modules_changed(const ModuleStates&) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(Manager, AModuleWhoseStartWasUnderWayWhenAllStoppedIsStoppedToo) {
  auto ui = std::make_shared<HeldUi>();
  fs::path started = ScriptDir::path() / "zv-late.started";
  fs::remove(started);
  std::map<std::string, Module> modules;
  modules["zv-late"].path = script("zv-late", "touch '" + started.string() + "'\nexec sleep 60");
  auto shared = start_manager_with(5600, ui, modules, {"zv-late"}, std::chrono::milliseconds(5));
  // The file proves that the process is running, even though the manager thread is held and cannot
  // have handled its Started message.
  for (int i = 0; i < 1000 && !fs::exists(started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(started));
  {
    // The lock can be had here only because the manager thread does not hold it while it waits
    // inside modules_changed.
    std::lock_guard lock(shared->mutex());
    // Normally its Started is still queued behind Init here, so the stop finds no process id.
    stop_all_modules(shared->state());
  }
  // From here the manager thread reads the waiting Started message with `stopping` already set,
  // and has to end the module then.
  ui->release();
  // The script would sleep for 60 seconds, so runners that end within 20 show that the module was
  // really stopped.
  EXPECT_TRUE(shared->wait_for_runners(std::chrono::seconds(20)));
  fs::remove(started);
}

TEST(Manager, AnOverlongLastNotifyLineIsReportedNotRead) {
  zv::testing::LogCapture out("%v", std::nullopt);
  auto ui = std::make_shared<RecordingUi>();
  std::map<std::string, Module> modules;
  // A valid notification followed by blanks past the line limit, and no line feed at the end.
  modules["zv-notify"].path = script(
      "zv-notify",
      "printf '{\"title\":\"T\",\"message\":\"M\"}'\nhead -c 1100000 /dev/zero | tr '\\0' ' '");
  auto shared = start_manager_with(5600, ui, modules, {"zv-notify"}, std::chrono::milliseconds(5));
  EXPECT_TRUE(shared->wait_for_runners(std::chrono::seconds(30)));
  std::string log = out.text();
  EXPECT_NE(log.find("Failed to read line from zv-notify: line longer than 1048576 bytes"),
            std::string::npos);
  // Neither the raw line nor a notification parsed from it may appear in the log.
  EXPECT_EQ(log.find("zv-notify output: "), std::string::npos);
  EXPECT_EQ(log.find("Parsed JSON notification"), std::string::npos);
}

}  // namespace
}  // namespace zv::desktop
