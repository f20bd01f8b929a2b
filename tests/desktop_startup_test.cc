// zv-desktop's start-up as a person meets it: profiles, ports, the configuration file, logs, and
// an orderly end that keeps every acknowledged event.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path config_file(const TempHome& home, const std::string& app = "zorvek") {
  return home.config() / app / "zv-desktop" / "config.toml";
}
fs::path log_file(const TempHome& home) {
  return home.cache() / "zorvek" / "Logs" / "zv-desktop" / "zv-desktop.log";
}
fs::path database(const TempHome& home) {
  return home.data() / "zorvek" / "zv-server-core" / "sqlite.db";
}

// Counts regular files only, so empty folders below root don't add to the result. The iterator
// throws when root itself is missing, so the folder must exist before the call.
size_t count_files(const fs::path& root) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

// Each bad command line or ZV_PROFILE value must end with code 2 and one exact message. The
// 33-letter name is one over the limit of 32 that its message states.
TEST(DesktopStartup, ProfileErrorsEndWithCodeTwoAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{"--testing", "--profile", "work"},
       {},
       "error: --testing conflicts with --profile work: --testing is an alias for --profile "
       "testing\n"},
      {{}, {{"ZV_PROFILE", "Other"}}, "error: profile name must be lowercase\n"},
      {{"--profile", ""}, {}, "error: profile name must not be empty\n"},
      {{"--profile", std::string(33, 'a')},
       {},
       "error: profile name too long (33 chars, max 32)\n"},
      {{"--profile", "9lives"}, {}, "error: profile name must start with a letter, got '9'\n"},
      {{"--profile", "w.rk"}, {}, "error: invalid character '.' in profile name\n"},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so a file left by one can't be counted against the next.
    TempHome home;
    std::vector<std::string> args = c.args;
    args.push_back("--daemon");
    Process p(program_path("zv-desktop"), args, home.environment(c.env), home.root());
    EXPECT_EQ(p.wait(10s), 2);
    EXPECT_EQ(p.err(), c.err);
    // The counts are unsigned, so a sum of zero means that each of the three trees is free of
    // files. Bare folders would still pass.
    EXPECT_EQ(count_files(home.config()) + count_files(home.data()) + count_files(home.cache()),
              0u);
  }
  // --daemon and --mini exclude each other. Only the exit code is checked here, not the message.
  TempHome home;
  Process p(program_path("zv-desktop"), {"--daemon", "--mini"}, home.environment(), home.root());
  EXPECT_EQ(p.wait(10s), 2);
}

// The order of start-up steps is proved by what is absent: the second program ends on the port
// check, and neither the database nor the server's config.toml exists in its home.
TEST(DesktopStartup, BusyPortEndsWithCodeOneBeforeTheStoreOpensOrTheServerConfigIsRead) {
  TempHome home;
  Desktop first(home, {"--daemon"});
  ASSERT_TRUE(first.ready()) << first.process->err();
  // The second program needs a home of its own. In the first one's home the database is already
  // there, and the checks for missing files would tell nothing.
  TempHome other;
  Process second(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(first.port)},
                 other.environment(), other.root());
  EXPECT_EQ(second.wait(10s), 1);
  EXPECT_EQ(second.err(), "Error: port " + std::to_string(first.port) + " is already in use\n");
  EXPECT_FALSE(fs::exists(database(other)));
  EXPECT_FALSE(fs::exists(other.config() / "zorvek" / "zv-server-core" / "config.toml"));
  EXPECT_EQ(first.stop(), 0);
}

// The comparison is byte for byte, with the temporary home's path spliced into the three discovery
// paths.
TEST(DesktopStartup, FirstRunWritesTheDefaultConfigurationOnce) {
  TempHome home;
  std::string h = home.root().string();
  const std::string expected =
      "port = 5600\n"
      "discovery_paths = [\n"
      "  \"" +
      h +
      "/zv-modules\",\n"
      "  \"" +
      h +
      "/.local/lib/Zorvek-Desktop\",\n"
      "  \"" +
      h +
      "/.local/lib/Zorvek\",\n"
      "]\n\n"
      "[autostart]\n"
      "enabled = true\n"
      "minimized = true\n"
      "modules = [\n"
      "  \"zv-watcher-afk\",\n"
      "  \"zv-watcher-window\",\n"
      "  { name = \"zv-sync\", args = \"daemon\" }\n"
      "]\n\n"
      "[updates]\n"
      "auto_download = true\n";
  // Run 0 starts without a file and has to write it; run 1 finds it there and must leave the same
  // bytes.
  for (int run = 0; run < 2; ++run) {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
    EXPECT_EQ(read_file(config_file(home)), expected) << "run " << run;
  }
}

// Three ways to be malformed: the first text has no port, the second holds the byte 0xFF, which
// can't occur in the UTF-8 that TOML requires, and the third is sound TOML with port 0. Each must
// be logged as a parse failure while the program still gets ready and ends with 0.
TEST(DesktopStartup, MalformedConfigurationUsesDefaultsAndStaysUntouched) {
  for (std::string text : {std::string("discovery_paths = []\n"), std::string("port = \xff\n"),
                           std::string("port = 0\ndiscovery_paths = []\n")}) {
    TempHome home;
    // An ofstream doesn't create missing folders, so the parent has to come first. The temporary
    // stream below closes at the end of its statement, which puts the text on disk before the
    // program starts.
    fs::create_directories(config_file(home).parent_path());
    std::ofstream(config_file(home)) << text;
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
    // Read after the stop, so a rewrite during shutdown would be noticed as well as one at start.
    EXPECT_EQ(read_file(config_file(home)), text);
    std::string log = read_file(log_file(home));
    EXPECT_NE(log.find("][zv_desktop_lib] Failed to parse config file: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(". Using default config.\n"), std::string::npos) << log;
  }
}

// Unlike malformed text, a file that can't be read at all doesn't fall back to defaults: the
// program ends with 101 and that single line on standard error.
TEST(DesktopStartup, UnreadableConfigurationIsFatal) {
  TempHome home;
  fs::create_directories(config_file(home));  // a folder where the file should be
  Process p(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(free_port())},
            home.environment(), home.root());
  EXPECT_EQ(p.wait(20s), 101);
  EXPECT_EQ(p.err(), "Failed to read config file: Is a directory\n");
}

TEST(DesktopStartup, WithoutAUsableLogFileItRunsWithoutLogging) {
  TempHome home;
  fs::create_directories(log_file(home));  // a folder where the log file should be
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  EXPECT_EQ(d.stop(), 0);
  // The failure is told on standard error, the log being unusable. The two checks after it make
  // sure that the program neither claims that logging works nor tries to rotate the folder.
  EXPECT_NE(d.process->err().find("Failed to initialize logging: "), std::string::npos)
      << d.process->err();
  EXPECT_EQ(d.process->err().find("Logging initialized"), std::string::npos);
  EXPECT_EQ(d.process->err().find("Failed to rotate log"), std::string::npos);
  EXPECT_EQ(d.process->out(), "");
}

// Two runs in the same folder: the first starts with a log exactly at the limit and must append,
// the second with one byte more and must rotate.
TEST(DesktopStartup, LogLinesAndRotation) {
  TempHome home;
  fs::path log = log_file(home);
  fs::create_directories(log.parent_path());
  // Opening the stream creates the file or empties an existing one; resize_file then extends it
  // with zero bytes to the wanted size, so no content has to be written out.
  auto make = [&](const std::string& name, uintmax_t size) {
    std::ofstream(log.parent_path() / name).close();
    fs::resize_file(log.parent_path() / name, size);
  };
  // 32 * 1024 * 1024 bytes, that is 32 MiB. The boundary itself still counts as within the limit.
  const uintmax_t limit = 33554432;
  make("zv-desktop.log", limit);
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
  }
  EXPECT_GT(fs::file_size(log), limit);  // not rotated: lines were appended
  // Cuts off the zero bytes that make() put there, so text[0] is the first byte the program
  // appended.
  std::string text = read_file(log).substr(limit);
  // "[YYYY-MM-DD HH:MM:SS][<colour>INFO<reset>][zv_desktop_lib::logging] Logging initialized"
  size_t at = text.find("][\x1b[32mINFO\x1b[0m][zv_desktop_lib::logging] Logging initialized\n");
  ASSERT_NE(at, std::string::npos);
  // The opening bracket is 1 character and the date with the time 19, so the closing bracket
  // stands at index 20. This also shows that the line is the first one appended.
  EXPECT_EQ(at, 20u);
  EXPECT_EQ(text[0], '[');

  // Six older copies and the one that the rotation adds would make seven; five may remain. The
  // names need no date to count as copies.
  for (int i = 0; i < 6; ++i) make("zv-desktop.old" + std::to_string(i) + ".log", 1);
  // This name and the next each miss one half of the pattern: the first doesn't end in .log, the
  // second doesn't start with "zv-desktop.". Pruning must leave both alone.
  make("zv-desktop.log.bak", 1);
  make("other.2026-01-01_00-00-00.log", 1);
  make("zv-desktop.log", limit + 1);
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
  }
  size_t copies = 0;
  for (auto& e : fs::directory_iterator(log.parent_path())) {
    std::string name = e.path().filename().string();
    // The live log has the same prefix and ending as the copies, so it must be excluded by its
    // full name.
    if (name != "zv-desktop.log" && name.starts_with("zv-desktop.") && name.ends_with(".log")) {
      ++copies;
    }
  }
  EXPECT_EQ(copies, 5u);
  EXPECT_TRUE(fs::exists(log.parent_path() / "zv-desktop.log.bak"));
  EXPECT_TRUE(fs::exists(log.parent_path() / "other.2026-01-01_00-00-00.log"));
  // Below 1 MiB, which the old content of more than 32 MiB could not be if it were still in this
  // file.
  EXPECT_LT(fs::file_size(log), 1024 * 1024u);  // a fresh log
}

// Every event is answered with 200 before the next is sent, so all 50 are acknowledged when the
// stop begins, and all 50 must be in the database afterwards.
TEST(DesktopStartup, SigtermKeepsEveryAcknowledgedEvent) {
  TempHome home;
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  auto created = http_request(d.port, "POST", "/api/0/buckets/b1",
                              R"({"client":"c","type":"t","hostname":"h"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const int kEvents = 50;  // fewer than the store commits on its own
  for (int i = 0; i < kEvents; ++i) {
    // The index becomes the seconds, padded to two digits: 7 gives 2026-01-01T00:00:07Z. The count
    // must therefore not exceed 60, or the timestamps stop being valid.
    std::string ts = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z";
    auto r = http_request(
        d.port, "POST", "/api/0/buckets/b1/events",
        R"([{"timestamp":")" + ts + R"(","duration":1,"data":{"i":)" + std::to_string(i) + "}}]");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  EXPECT_EQ(d.stop(), 0);
  sqlite3* db = nullptr;
  // Opened only after the program has ended, to see what it really left on disk. Read-only mode
  // without the create flag makes a missing database an error instead of a new, empty one.
  ASSERT_EQ(sqlite3_open_v2(database(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), kEvents);
  // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a prepared statement is
  // still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Three cases: a folder that is missing is fatal, one that exists is used even when empty, and
// without the variable the bundled assets serve.
TEST(DesktopStartup, WebUiFolderFromTheEnvironment) {
  {
    TempHome home;
    Process p(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(free_port())},
              home.environment({{"ZV_WEBUI_DIR", (home.root() / "missing").string()}}),
              home.root());
    EXPECT_EQ(p.wait(20s), 101);
    EXPECT_EQ(p.err(), "Path set via ZV_WEBUI_DIR does not exist\n");
  }
  {
    TempHome home;
    fs::path web = home.root() / "web";
    fs::create_directories(web);
    Desktop d(home, {"--daemon"}, {{"ZV_WEBUI_DIR", web.string()}});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
    EXPECT_NE(read_file(log_file(home)).find("] Using webui path: " + web.string() + "\n"),
              std::string::npos);
  }
  {
    TempHome home;
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    EXPECT_EQ(d.stop(), 0);
    EXPECT_NE(read_file(log_file(home)).find("][zv_desktop_lib] Using bundled assets\n"),
              std::string::npos);
  }
}

// A fatal error once logging is up is told on standard error and leaves its record, with the place
// and the stack, in the log.
TEST(DesktopStartup, AFatalErrorReachesTheLog) {
  TempHome home;
  Process p(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(free_port())},
            home.environment({{"ZV_WEBUI_DIR", (home.root() / "missing").string()}}), home.root());
  // Waiting for the end first means that the log is read when nothing more can be added to it.
  EXPECT_EQ(p.wait(20s), 101);
  EXPECT_EQ(p.err(), "Path set via ZV_WEBUI_DIR does not exist\n");
  EXPECT_NE(read_file(log_file(home))
                .find("][panic] thread 'main' panicked at 'Path set via ZV_WEBUI_DIR does not "
                      "exist'"),
            std::string::npos)
      << read_file(log_file(home));
}

// Standard output piped into a program that has ended: the lines to it are lost, the program goes
// on serving and still ends in order.
TEST(DesktopStartup, AStandardOutputNobodyReadsDoesNotEndTheProgram) {
  TempHome home;
  uint16_t port = free_port();
  // Spawned directly because the test needs the reading end of the pipe in its own hands. A write
  // to a pipe without a reader raises SIGPIPE, which by default ends a process; wait() would then
  // give 128 + 13 = 141 instead of 0.
  auto child =
      zv::platform::ChildProcess::spawn({.program = program_path("zv-desktop"),
                                         .args = {"--daemon", "--port", std::to_string(port)},
                                         .pipe_stdout = true,
                                         .environment = home.environment(),
                                         .working_dir = home.root()});
  ASSERT_TRUE(child.has_value()) << child.error().message();
  (*child)->close_stdout();  // the reader is gone before the first line
  EXPECT_TRUE(wait_for_http(port, "/api/0/info", 20s));
  ASSERT_TRUE((*child)->signal_group(SIGTERM).has_value());
  // The exit code, or 128 + the signal that ended it.
  EXPECT_EQ((*child)->wait(), 0);
}

// The libraries of the window shell, by the names of their files.
bool is_gui_library(const std::string& line) {
  // Parts of names are enough, since a line of ldd or of a maps file holds the whole path and
  // version around them.
  for (const char* name : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup",
                           "ayatana", "appindicator", "dbusmenu", "libnotify"}) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// Returns the matching lines whole, so a failed comparison with the empty list names the library
// at fault.
std::vector<std::string> gui_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (is_gui_library(line)) out.push_back(line);
  }
  return out;
}

// The daemon needs nothing of the window shell: the program file alone, in a folder of its own,
// starts it, its dynamic dependencies name no toolkit, web engine, tray or notification library,
// and the running daemon maps none of them.
TEST(DesktopStartup, TheDaemonNeedsNoWindowShell) {
  TempHome home;
  const fs::path alone = home.root() / "alone" / "zv-desktop";
  fs::create_directories(alone.parent_path());
  fs::copy_file(program_path("zv-desktop"), alone);
  Process ldd("/usr/bin/ldd", {alone.string()}, home.environment(), home.root());
  ASSERT_EQ(ldd.wait(30s), 0) << ldd.err();
  // A control for the next check: libsqlite3 is expected, so finding it shows that ldd gave a real
  // list and that an empty result from gui_lines means something.
  EXPECT_NE(ldd.out().find("libsqlite3"), std::string::npos) << ldd.out();
  EXPECT_EQ(gui_lines(ldd.out()), std::vector<std::string>{}) << ldd.out();

  uint16_t port = free_port();
  Process daemon(alone, {"--daemon", "--port", std::to_string(port)}, home.environment(),
                 home.root());
  ASSERT_TRUE(wait_for_http(port, "/api/0/info", 20s)) << daemon.err();
  EXPECT_EQ(http_request(port, "GET", "/api/0/buckets/").status, 200);
  // The maps file exists only while the process does, so it is read before SIGTERM. It also shows
  // libraries loaded at run time, which ldd can't know of, and by now the daemon has answered
  // requests.
  std::string maps = read_file("/proc/" + std::to_string(daemon.pid()) + "/maps");
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos);
  EXPECT_EQ(gui_lines(maps), std::vector<std::string>{});
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
}

// Without --daemon the program wants a window, and both display variables are emptied so that it
// can't reach the display of whoever runs the test.
TEST(DesktopStartup, WindowedWithoutADisplayEndsAsAFatalError) {
  TempHome home;
  Process p(program_path("zv-desktop"), {"--port", std::to_string(free_port())},
            home.environment({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}), home.root());
  EXPECT_EQ(p.wait(10s), 101);
  // Looks for a part of the text only, so other lines on standard error don't fail the test.
  EXPECT_NE(p.err().find("Failed to run the application: cannot open the display"),
            std::string::npos)
      << p.err();
}

}  // namespace
}  // namespace zv::e2e
