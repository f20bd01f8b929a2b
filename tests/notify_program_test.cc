// zv-notify against the real zv-desktop --daemon, with a notification daemon that records every
// call on a private session bus: the check-in texts, the JSON lines of --output-only, the default
// configuration file, the server-down and server-up notices, the HTTP intake, the single-instance
// lock and the end on SIGINT.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "models/datetime.h"
#include "models/json.h"
#include "notify/config.h"
#include "platform/hostname.h"
#include "platform/process.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToday = "- \U0001F4BC Work: 1h\n- \U0001F4F1 Media: 30m";

// Waits until `done` holds or `timeout` passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout) {
  // The steady clock keeps the deadline right even when the wall clock is set during the wait.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts. With a zero timeout `done` is still asked once.
  return done();
}

// Splits at newlines without making an empty last entry for a closing newline: "a\nb\n" gives "a"
// and "b", as does "a\nb", and an empty text gives no lines. A blank line in the middle is kept as
// an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; `start` then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The line with its timestamp checked for form and then cut out.
std::string without_timestamp(const std::string& line) {
  auto value = models::parse_json(line);
  EXPECT_TRUE(value.has_value()) << line;
  // EXPECT only records the failure and goes on, so this return keeps the code below from reading
  // a value that is not there.
  if (!value) return "";
  std::string stamp = value->value("timestamp", "");
  EXPECT_TRUE(stamp.ends_with("+00:00")) << line;
  EXPECT_TRUE(models::datetime_parse_strict(stamp).has_value()) << line;
  std::string out = line;
  // The cut is made in the raw line, not in the parsed value, so callers still compare the member
  // order, spacing and escapes exactly as printed. Without a timestamp member `stamp` is empty, is
  // found at 0, and the "T" lands in front of the line, which makes the caller's comparison fail
  // too.
  size_t at = out.find(stamp);
  if (at != std::string::npos) out.replace(at, stamp.size(), "T");
  return out;
}

// One home, one session bus and one server serve the whole suite, because they are slow to start;
// each test starts its own zv-notify processes against them through run(). The state is therefore
// static, and a test that stops the server has to start it again for the tests after it.
class NotifyProgram : public ::testing::Test {
 protected:
  // The order matters: the home comes first because every path lies in it, the bus address must be
  // known before env() is used, and the port and host name before fill_server() posts anything.
  static void SetUpTestSuite() {
    home_ = new TempHome();
    // A zone in which it is about noon now, so the whole day's events lie after 04:00.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // From 12 for hour 0 to -11 for hour 23, so the local hour is always 12 at the time of the
    // calculation.
    int offset = 12 - utc.tm_hour;
    // POSIX TZ strings count hours west of UTC as positive, hence the changed sign. At 20:xx UTC
    // the offset is -8 and the zone "ZVT8", which gives 12:xx; at 03:xx UTC it is 9 and "ZVT-9",
    // again 12:xx. The oldest event starts about two hours earlier, near 10:00.
    tz_ = "ZVT" + std::to_string(-offset);

    // A private session bus with a notification daemon that logs every call.
    fs::path address_file = home_->root() / "bus-address";
    log_ = home_->root() / "notifications.log";
    for (const char* dir : {"bus", "desktop"}) fs::create_directories(home_->root() / dir);
    // The shell writes its own process id and the bus address, then exec puts the notification
    // daemon in its place under the same id. The id in the file is thus the daemon's, which
    // TearDownTestSuite needs.
    bus_ = new Process(
        "/usr/bin/dbus-run-session",
        {"--", "/bin/sh", "-c",
         "echo $$ > '" + daemon_pid_file().string() + "'; echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" +
             address_file.string() + "'; exec /usr/bin/python3 -m dbusmock --session --template notification_daemon -l '" +
             log_.string() + "'"},
        home_->environment(), home_->root() / "bus");
    // The log is made by the daemon, which starts only after the shell has written the address
    // file, so once the log exists the address can be read whole.
    ASSERT_TRUE(eventually([&] { return fs::exists(log_); }, 20s)) << bus_->err();
    // echo closes the address with a newline, which must not become part of the environment
    // variable.
    std::string address = read_file(address_file);
    while (!address.empty() && address.back() == '\n') address.pop_back();
    address_ = address;

    // Chosen once and kept, so a restarted server answers where a running zv-notify still looks
    // for it.
    port_ = free_port();
    start_desktop();
    host_ = platform::machine_hostname().value_or("unknown");
    fill_server();
  }

  // The home goes last: the daemon's id file and the output of both processes lie in it.
  static void TearDownTestSuite() {
    // May be null when the service test stopped between taking the server down and starting it
    // again; deleting null does nothing.
    delete desktop_;
    // The notification daemon would outlive the bus session's end: it is stopped first, and the
    // session then ends by itself.
    std::string daemon = read_file(daemon_pid_file());
    // atoi gives 0 for a missing or empty id file. That must not be signalled, since kill(2) takes
    // 0 as the caller's whole process group.
    if (pid_t pid = std::atoi(daemon.c_str()); pid > 0) {
      (void)platform::send_signal(pid, SIGTERM);
      bus_->wait(10s);
    }
    delete bus_;
    delete home_;
  }

  static fs::path daemon_pid_file() { return home_->root() / "daemon-pid"; }

  // Also used for the restart in the middle of the service test. The same home and port are passed
  // each time, so the new server has the same data folder as the old one. A failed ASSERT leaves
  // only this function, not its caller.
  static void start_desktop() {
    desktop_ = new Process(program_path("zv-desktop"), {"--daemon", "--port", std::to_string(port_)},
                           home_->environment(), home_->root() / "desktop");
    ASSERT_TRUE(wait_for_http(port_, "/api/0/info", 20s)) << desktop_->err();
  }

  // What zv-notify runs with: the noon zone and the private bus, so its notifications reach the
  // logging daemon and not the desktop of whoever runs the tests.
  static std::vector<std::string> env() {
    return home_->environment({{"TZ", tz_}, {"DBUS_SESSION_BUS_ADDRESS", address_}});
  }

  // The expected status is passed in because the server's success codes differ: 200 for buckets
  // and events, 201 for settings.
  static void post(const std::string& path, const std::string& body, int status) {
    auto r = http_request(port_, "POST", path, body);
    ASSERT_EQ(r.status, status) << path << ": " << r.body;
  }

  // One hour of work and half an hour of video today, ending a little before now.
  static void fill_server() {
    // Read once, so that all the events below are placed against the same instant and their
    // distances are exact.
    auto now = models::datetime_now();
    auto at = [&](double seconds_ago) {
      return models::datetime_to_json_text(
          models::datetime_sub(now, models::duration_from_seconds(seconds_ago)));
    };
    // Buckets are created before the events that go into them.
    post("/api/0/buckets/zv-watcher-window_" + host_,
         R"({"client":"test","type":"currentwindow","hostname":")" + host_ + R"("})", 200);
    post("/api/0/buckets/zv-watcher-afk_" + host_,
         R"({"client":"test","type":"afkstatus","hostname":")" + host_ + R"("})", 200);
    // The vim event runs from 7200 to 3600 seconds ago and the mpv event from 3000 to 1200 seconds
    // ago: one hour and half an hour that do not overlap.
    post("/api/0/buckets/zv-watcher-window_" + host_ + "/events",
         R"([{"timestamp":")" + at(7200) + R"(","duration":3600,"data":{"app":"vim","title":"a"}},)"
         R"({"timestamp":")" + at(3000) + R"(","duration":1800,"data":{"app":"mpv","title":"YouTube"}}])",
         200);
    // Not-afk from 7300 to 300 seconds ago, which covers both window events completely, so leaving
    // out time away from the keyboard takes nothing from the 1h and 30m the tests expect.
    post("/api/0/buckets/zv-watcher-afk_" + host_ + "/events",
         R"([{"timestamp":")" + at(7300) + R"(","duration":7000,"data":{"status":"not-afk"}}])", 200);
    // The first rule matches the app name "vim", the second the title "YouTube". Both classes have
    // two levels, so the detailed check-in has a parent line and a child line for each.
    post("/api/0/settings/classes",
         R"([{"id":1,"name":["Work","Programming"],"rule":{"type":"regex","regex":"vim"}},)"
         R"({"id":2,"name":["Media","Video"],"rule":{"type":"regex","regex":"YouTube"}}])",
         201);
  }

  // Each caller names a folder for the output files, so processes that run side by side do not mix
  // their output. The returned process is killed when its pointer goes, also when a failed ASSERT
  // leaves the test early.
  std::unique_ptr<Process> run(std::vector<std::string> args, const std::string& dir) {
    fs::create_directories(home_->root() / dir);
    return std::make_unique<Process>(program_path("zv-notify"), args, env(), home_->root() / dir);
  }

  // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, except that the
  // service test replaces `desktop_`.
  static inline TempHome* home_ = nullptr;
  static inline Process* bus_ = nullptr;
  static inline Process* desktop_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline std::string tz_, address_, host_;
  static inline fs::path log_;
};

TEST_F(NotifyProgram, CheckinsAsJsonLinesAndAsDesktopNotifications) {
  std::string port = std::to_string(port_);
  auto line = run({"--port", port, "--output-only", "checkin"}, "c1");
  ASSERT_EQ(line->wait(60s), 0) << line->err();
  auto lines = lines_of(line->out());
  // The message has two lines, but its newline is escaped in the JSON, so the notification still
  // takes exactly one line of output.
  ASSERT_EQ(lines.size(), 1u) << line->out();
  EXPECT_EQ(without_timestamp(lines[0]),
            R"({"app":"Zorvek","message":"- 💼 Work: 1h\n- 📱 Media: 30m","timestamp":"T","title":"Time today"})");
  // The log goes to standard error, which leaves standard output to the JSON lines.
  EXPECT_NE(line->err().find("INFO zv_notify] Sending checkin: Time today"), std::string::npos);

  auto detailed = run({"--port", port, "-o", "checkin-detailed"}, "c2");
  ASSERT_EQ(detailed->wait(60s), 0) << detailed->err();
  auto value = models::parse_json(detailed->out());
  ASSERT_TRUE(value) << detailed->out();
  EXPECT_EQ((*value)["title"], "Detailed Time Summary");
  // Every 1-hour line before every 30-minute line; the order among equal times is open.
  auto body = lines_of((*value)["message"].get<std::string>());
  // Must hold before the sorting below, which reaches two entries past the beginning.
  ASSERT_EQ(body.size(), 4u) << (*value)["message"];
  // Each half is sorted by itself. Sorting all four at once would hide a 30-minute line that came
  // before a 1-hour line.
  std::sort(body.begin(), body.begin() + 2);
  std::sort(body.begin() + 2, body.end());
  EXPECT_EQ(body, (std::vector<std::string>{"- \U0001F4BC Work: 1h",
                                            "- \U0001F4CA Work > Programming: 1h",
                                            "- \U0001F4CA Media > Video: 30m",
                                            "- \U0001F4F1 Media: 30m"}));

  // Shown through the notification daemon, nothing on standard output.
  auto toast = run({"--port", port, "checkin"}, "c3");
  ASSERT_EQ(toast->wait(60s), 0) << toast->err();
  EXPECT_EQ(toast->out(), "");
  // The daemon writes its log in its own process, so the entry may come a little after zv-notify
  // has ended.
  ASSERT_TRUE(eventually([] { return read_file(log_).find("Time today") != std::string::npos; },
                         10s))
      << read_file(log_);
  std::string calls = read_file(log_);
  EXPECT_NE(calls.find("Notify \"Zorvek\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("5000"), std::string::npos) << calls;
  EXPECT_NE(calls.find("Work: 1h"), std::string::npos) << calls;
}

TEST_F(NotifyProgram, ServiceRunsAndEndsOnSigint) {
  std::string port = std::to_string(port_);
  uint16_t intake = free_port();
  // The folder "service" is not created here; the program has to make it when it writes the
  // default file.
  fs::path config = home_->root() / "service" / "config.toml";

  // The first start writes the default file, then fails on a server that does not answer.
  auto absent = run({"--port", std::to_string(free_port()), "-c", config.string()}, "s0");
  ASSERT_EQ(absent->wait(30s), 1);
  // Compared with the library's own default text, so a change of the defaults needs no change
  // here.
  EXPECT_EQ(read_file(config), notify::config_to_toml(notify::default_config()).value());
  EXPECT_NE(absent->err().find("Config file not found at"), std::string::npos);
  EXPECT_NE(absent->err().find("Error: error sending request"), std::string::npos) << absent->err();

  std::ofstream(config, std::ios::app) << "";
  std::string text = read_file(config);
  // 13 is the length of "http_port = 0"; with port 40123 the line becomes "http_port = 40123".
  // Should the default text lose that line, find gives npos and replace throws, which fails the
  // test.
  text.replace(text.find("http_port = 0"), 13, "http_port = " + std::to_string(intake));
  // The temporary stream is closed at the end of this statement, so the service started next reads
  // the complete file.
  std::ofstream(config, std::ios::trunc) << text;

  auto service = run({"--port", port, "--output-only", "-c", config.string()}, "s1");
  ASSERT_TRUE(eventually([&] { return service->out().find("Time today") != std::string::npos; },
                         30s))
      << service->err();
  auto first = lines_of(service->out());
  ASSERT_EQ(first.size(), 1u);  // nothing happened yesterday
  EXPECT_EQ(without_timestamp(first[0]),
            R"({"app":"Zorvek","message":"- 💼 Work: 1h\n- 📱 Media: 30m","timestamp":"T","title":"Time today"})");
  // Any HTTP answer will do, here the 404 for a GET; status 0 means that nothing listens yet.
  ASSERT_TRUE(eventually([&] { return http_request(intake, "GET", "/notify").status != 0; }, 20s));

  // The intake's answers.
  struct Case {
    // A request to the intake with the exact status and body expected. The refused ones cover
    // another method, a method in lower case, a path with a slash too many, a missing member,
    // bytes that are not UTF-8, and an Origin or Host header that names another site.
    std::string method, path, body;
    std::map<std::string, std::string> headers;
    int status;
    std::string text;
  } cases[] = {
      {"POST", "/notify", R"({"title":"Build","message":"done <b>","sender":"ci"})", {}, 200, "OK"},
      {"GET", "/notify", "", {}, 404, "Not Found"},
      {"post", "/notify", R"({"title":"a","message":"b"})", {}, 404, "Not Found"},
      {"DELETE", "/notify", "", {}, 404, "Not Found"},
      {"POST", "/notify/", "{}", {}, 404, "Not Found"},
      {"POST", "/notify", R"({"title":"x"})", {}, 400, "Invalid JSON"},
      {"POST", "/notify", "\xff\xfe", {}, 400, "Failed to read body"},
      {"POST", "/notify", R"({"title":"a","message":"b"})", {{"Origin", "http://evil.example"}},
       403, "Forbidden"},
      {"POST", "/notify", R"({"title":"a","message":"b"})", {{"Host", "evil.example"}}, 403,
       "Forbidden"},
  };
  for (const Case& c : cases) {
    auto r = http_request(intake, c.method, c.path, c.body, "application/json", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.text) << c.method << " " << c.path << " " << c.body;
  }
  // Only the first case is accepted, so its notification is the second line after the check-in. It
  // is polled for because the HTTP answer may come before the printed line.
  ASSERT_TRUE(eventually([&] { return lines_of(service->out()).size() >= 2; }, 10s));
  EXPECT_EQ(without_timestamp(lines_of(service->out())[1]),
            R"({"app":"Zorvek","message":"done <b>","sender":"ci","timestamp":"T","title":"Build"})");
  // Printing notifications never loads the desktop notification library.
  std::string maps = read_file("/proc/" + std::to_string(service->pid()) + "/maps");
  // Finding libcurl shows that the map was really read; with an empty text the check for libnotify
  // would pass without proving anything.
  EXPECT_NE(maps.find("libcurl.so"), std::string::npos);
  EXPECT_EQ(maps.find("libnotify.so"), std::string::npos);

  // A second service on the same port is refused by the client lock.
  auto second = run({"--port", port, "--output-only", "-c", config.string()}, "s2");
  // The first service is still running here and holds the lock.
  ASSERT_EQ(second->wait(30s), 1);
  EXPECT_NE(second->err().find("Error: Failed to create client: Another instance is already running"),
            std::string::npos)
      << second->err();

  // The server goes away and comes back.
  desktop_->signal(SIGTERM);
  // Any exit code will do; what matters is that the server is gone before the notice is waited
  // for.
  ASSERT_TRUE(desktop_->wait(20s).has_value());
  delete desktop_;
  // Keeps TearDownTestSuite from deleting the object a second time if an assertion ends the test
  // before the restart.
  desktop_ = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return service->out().find("\"title\":\"Server Unavailable\"") != std::string::npos; },
      25s))
      << service->err();
  EXPECT_NE(service->out().find("\"message\":\"Zorvek server is down. Data may not be saved!\""),
            std::string::npos);
  start_desktop();
  ASSERT_TRUE(eventually(
      [&] { return service->out().find("\"title\":\"Server Available\"") != std::string::npos; },
      25s))
      << service->err();
  EXPECT_NE(service->out().find("\"message\":\"Zorvek server is back online.\""),
            std::string::npos);

  service->signal(SIGINT);
  ASSERT_EQ(service->wait(10s), 0) << service->err();
  // Read after the process has ended, so the last shutdown messages are in it.
  std::string log = service->err();
  EXPECT_NE(log.find("Received interrupt signal (Ctrl+C/SIGTERM), initiating graceful shutdown..."),
            std::string::npos);
  EXPECT_NE(log.find("HTTP server thread stopped"), std::string::npos);
  EXPECT_NE(log.find("Threshold alerts monitoring stopped"), std::string::npos);
  EXPECT_NE(log.find("Shutdown complete"), std::string::npos) << log;
  // No log text or other stray output may get between the JSON lines that a reader of standard
  // output parses.
  for (const std::string& l : lines_of(service->out())) EXPECT_EQ(l.front(), '{') << l;
}

// These runs end while the arguments are read or right after, so none of them needs the server.
// They also fix that --verbose and --testing are refused after a subcommand, and that 65536, one
// more than the highest port, is an error and does not wrap to 0.
TEST_F(NotifyProgram, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-V"}, 0, "0.2.0"},
      {{"checkin", "--verbose"}, 2, ""},
      {{"start", "--testing"}, 2, ""},
      {{"--port", "65536"}, 2, ""},
      {{"--port", "x"}, 2, ""},
      {{"--unknown"}, 2, ""},
  };
  for (const Case& c : cases) {
    auto p = run(c.args, "cli");
    EXPECT_EQ(p->wait(20s), c.status) << c.args[0] << " " << p->err();
    EXPECT_NE(p->out().find(c.out), std::string::npos) << p->out();
    // A parse error ends the program before its logging starts.
    if (c.status == 2) {
      EXPECT_EQ(p->err().find("Starting..."), std::string::npos);
    }
  }
  auto help = run({"--help"}, "cli");
  // Asking for help is a success: exit code 0 and the text on standard output, unlike the parse
  // errors above with their 2.
  EXPECT_EQ(help->wait(20s), 0);
  EXPECT_NE(help->out().find("Provides desktop notifications for time tracking data from Zorvek."),
            std::string::npos);
}

}  // namespace
}  // namespace zv::e2e
