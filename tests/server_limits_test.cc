// The REST server under input meant to hurt it: event ids at and past the largest one the store
// hands out, a file system that is full, queries and bodies that would take all memory. Each is
// refused with a message, no acknowledged event of anyone else is lost, and the server lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The smallest body these tests create a bucket with. All three fields matter: the last test here
// leaves out `type` and expects a 422.
const std::string kBucket = R"({"client":"c","type":"t","hostname":"h"})";

// Where the server keeps its SQLite file under the test's data folder. The tests open it directly
// only after the server has been stopped.
fs::path database(const TempHome& home) {
  return home.data() / "zorvek" / "zv-server-core" / "sqlite.db";
}

// Adds the "/api/0" prefix, so `path` starts at "/buckets" or "/query/". The case tables hold full
// paths and call http_request themselves.
HttpResult post(const Desktop& d, const std::string& path, const std::string& body) {
  return http_request(d.port, "POST", "/api/0" + path, body);
}

// Builds one event of 1 second within a fixed hour, so `second` must lie in 0 to 3599: 75 becomes
// 00:01:15. `extra` goes in right after the opening brace and must therefore end with a comma, as
// in "id":-1, with its comma. The data holds `second` as `n`, so events of different seconds also
// differ in their data.
std::string event_json(int second, const std::string& extra = "") {
  std::string ts = "2026-01-01T00:" + std::string(second / 60 < 10 ? "0" : "") +
                   std::to_string(second / 60) + ":" + std::string(second % 60 < 10 ? "0" : "") +
                   std::to_string(second % 60) + "Z";
  return R"({)" + extra + R"("timestamp":")" + ts + R"(","duration":1,"data":{"n":)" +
         std::to_string(second) + "}}";
}

// The ids of an answer that lists events.
int64_t count_events(const TempHome& home) {
  sqlite3* db = nullptr;
  // Read-only, so a database that does not exist gives -1 instead of being created empty.
  if (sqlite3_open_v2(database(home).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return -1;
  }
  sqlite3_stmt* st = nullptr;
  // Stays -1 when the statement cannot be prepared or run, which keeps a failure apart from an
  // empty table's 0.
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  // Finalizing a null statement does nothing, so this also fits a failed prepare. It has to come
  // before the close, which SQLite refuses while a statement is open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Sends ids outside the allowed range through each kind of request that takes one, while another
// client's events are not yet committed. A refusal that rolled back the shared transaction would
// show in the final count.
TEST(ServerLimits, AnIdTooLargeIsRefusedEverywhereAndLosesNobodysEvents) {
  TempHome home;
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    ASSERT_EQ(post(d, "/buckets/other", kBucket).status, 200);
    ASSERT_EQ(post(d, "/buckets/target", kBucket).status, 200);
    // Acknowledged events of another client, still in the open transaction.
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(post(d, "/buckets/other/events", "[" + event_json(i) + "]").status, 200);
    }
    // The largest signed 64-bit integer, so it still parses as an integer and has to be refused by
    // the range check. The next one is 2^53, a single step past the largest id allowed.
    const std::string huge = R"("id":9223372036854775807,)";
    const std::string bound_plus_one = R"("id":9007199254740992,)";
    const std::string negative = R"("id":-1,)";
    const std::string too_large = "is too large: an event id is at most 9007199254740991";
    const std::string below_zero = "The event id -1 is negative: event ids start at 0.";
    // `message` is only a part of the expected answer, which lets one text serve both ids that are
    // too large.
    struct Case {
      std::string method, path, body, message;
    } cases[] = {
        {"POST", "/api/0/buckets/target/events", "[" + event_json(10, huge) + "]", too_large},
        {"POST", "/api/0/buckets/target/events", "[" + event_json(11, bound_plus_one) + "]",
         too_large},
        {"POST", "/api/0/buckets/target/heartbeat?pulsetime=10", event_json(12, huge), too_large},
        {"POST", "/api/0/buckets/withevents",
         R"({"client":"c","type":"t","hostname":"h","events":[)" + event_json(13, huge) + "]}",
         too_large},
        {"GET", "/api/0/buckets/target/events/9223372036854775807", "", too_large},
        {"DELETE", "/api/0/buckets/target/events/9007199254740992", "", too_large},
        // Ids start at 0.
        {"POST", "/api/0/buckets/target/events", "[" + event_json(14, negative) + "]", below_zero},
        {"POST", "/api/0/buckets/target/heartbeat?pulsetime=10", event_json(15, negative),
         below_zero},
        {"GET", "/api/0/buckets/target/events/-1", "", below_zero},
        {"DELETE", "/api/0/buckets/target/events/-1", "", below_zero},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide the others.
    for (const Case& c : cases) {
      auto r = http_request(d.port, c.method, c.path, c.body);
      EXPECT_EQ(r.status, 400) << c.method << " " << c.path << ": " << r.body;
      EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    }
    // The largest id that is allowed is stored.
    auto at_bound =
        post(d, "/buckets/target/events", "[" + event_json(20, R"("id":9007199254740991,)") + "]");
    EXPECT_EQ(at_bound.status, 200) << at_bound.body;
    auto read = http_request(d.port, "GET", "/api/0/buckets/target/events/9007199254740991");
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(d.stop(), 0);
  }
  // Five events in `other` and the one at the bound. Any refused write that was stored after all,
  // the new bucket's event included, would make it more; a lost transaction would make it fewer.
  EXPECT_EQ(count_events(home), 6);
}

// One event that a client stores under the largest id stops no recording: new events and
// heartbeats into every bucket get free ids below it, before and after a restart.
TEST(ServerLimits, AnEventAtTheLargestIdStopsNoRecording) {
  TempHome home;
  const std::vector<std::string> buckets = {"/buckets/a", "/buckets/b", "/buckets/c"};
  // Shared by both runs of the server, so an id given again after the restart is caught too.
  std::set<int64_t> given;
  // An event and a heartbeat of new data into each bucket; each gets an id of its own below
  // the largest.
  auto record_everywhere = [&](const Desktop& d, int second) {
    // `second` is the lambda's own copy and moves on by 2 per bucket: a start of 10 uses 10 and
    // 11, then 12 and 13, then 14 and 15. A failed ASSERT in here leaves only the lambda, not the
    // test.
    for (const std::string& bucket : buckets) {
      auto stored = post(d, bucket + "/events", "[" + event_json(second) + "]");
      ASSERT_EQ(stored.status, 200) << bucket << ": " << stored.body;
      // Its `n` differs from that of the event just stored and the pulsetime is 0, so it has to
      // become an event of its own. The counts below rely on that.
      auto beat = post(d, bucket + "/heartbeat?pulsetime=0", event_json(second + 1));
      ASSERT_EQ(beat.status, 200) << bucket << ": " << beat.body;
      for (const auto& body : {stored.body, beat.body}) {
        ASSERT_EQ(ids_of(body).size(), 1u) << body;
        const int64_t id = ids_of(body)[0];
        EXPECT_LT(id, 9007199254740991) << body;
        EXPECT_TRUE(given.insert(id).second) << "id " << id << " given twice";
      }
      second += 2;
    }
  };
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    for (const std::string& bucket : buckets) ASSERT_EQ(post(d, bucket, kBucket).status, 200);
    // Only bucket b gets the largest id; a and c show whether it affects the ids of other buckets.
    auto top = post(d, "/buckets/b/events", "[" + event_json(0, R"("id":9007199254740991,)") + "]");
    ASSERT_EQ(top.status, 200) << top.body;
    record_everywhere(d, 10);
    EXPECT_EQ(d.stop(), 0);
  }
  // The event at the largest id and two for each of the three buckets: 1 + 6 = 7.
  EXPECT_EQ(count_events(home), 7);
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    // Starts past the seconds 10 to 15 of the first run, so the heartbeats again carry new data.
    record_everywhere(d, 30);
    auto top = http_request(d.port, "GET", "/api/0/buckets/b/events/9007199254740991");
    EXPECT_EQ(top.status, 200) << top.body;
    EXPECT_EQ(d.stop(), 0);
  }
  // The 7 from before the restart and 6 more.
  EXPECT_EQ(count_events(home), 13);
}

// Damages the id counter behind the server's back while it is stopped, then expects the next start
// to put it right without losing the event that was there.
TEST(ServerLimits, AStoreWhoseIdCounterWasPushedToItsEndIsRepairedWhenOpened) {
  TempHome home;
  {
    Desktop d(home, {"--daemon"});
    ASSERT_TRUE(d.ready()) << d.process->err();
    ASSERT_EQ(post(d, "/buckets/b", kBucket).status, 200);
    ASSERT_EQ(post(d, "/buckets/b/events", "[" + event_json(1) + "]").status, 200);
    EXPECT_EQ(d.stop(), 0);
  }
  // What an earlier version let through: a row at the largest id, then deleted again, which
  // leaves the counter at its end.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database(home).c_str(), &db), SQLITE_OK);
  // The SELECT copies every event to the same id, which works because the store holds exactly one
  // at this point.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO events(bucketrow, id, starttime, endtime, data) SELECT "
                         "bucketrow, 9223372036854775807, starttime, endtime, data FROM events;"
                         "DELETE FROM events WHERE id = 9223372036854775807;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  auto stored = post(d, "/buckets/b/events", "[" + event_json(2) + "]");
  ASSERT_EQ(stored.status, 200) << stored.body;
  ASSERT_EQ(ids_of(stored.body).size(), 1u);
  // The numbering goes on from the one event that is left, not from the end of the range.
  EXPECT_EQ(ids_of(stored.body)[0], 2);
  EXPECT_EQ(d.stop(), 0);
  EXPECT_EQ(count_events(home), 2);
}

// The data folder on a small file system of its own, made in a user and mount namespace.
TEST(ServerLimits, WritesOnAFullFileSystemAnswerErrorsAndNoIdRepeats) {
  TempHome home;
  // The folder has to exist before the tmpfs can be mounted over it.
  fs::create_directories(home.data());
  // The server's command line is appended to this one. For `sh -c`, the first argument after the
  // script is $0, here the data folder, and the rest is "$@", the server itself. The mount exists
  // only in the server's namespace, so the test sees the stored data through HTTP alone.
  const std::vector<std::string> unshare = {
      "/usr/bin/unshare",
      "--user",
      "--map-root-user",
      "--mount",
      "sh",
      "-c",
      R"(mount -t tmpfs -o size=640k tmpfs "$0" && exec "$@")",
      home.data().string()};
  {
    // Tries the same namespaces with a command that does nothing. A failure or a timeout skips the
    // test, so a machine that forbids them is not reported as a server fault.
    Process probe(unshare.front(), {"--user", "--map-root-user", "--mount", "true"},
                  home.environment(), home.root());
    if (probe.wait(10s) != 0) GTEST_SKIP() << "no user namespaces here";
  }
  Desktop d(home, {"--daemon"}, {}, unshare);
  ASSERT_TRUE(d.ready()) << d.process->err();
  ASSERT_EQ(post(d, "/buckets/full", kBucket).status, 200);
  // At 3000 bytes an event, 640 KiB hold fewer than 219 of them, so the 600 requests below are
  // more than enough to fill it.
  const std::string filler(3000, 'x');
  std::set<int64_t> given;
  int full = 0;
  // Goes on after the first refusal until there are five, so a write that succeeds between
  // refusals has its ids checked against the earlier ones too.
  for (int i = 0; i < 600 && full < 5; ++i) {
    auto r = post(d, "/buckets/full/events",
                  R"([{"timestamp":"2026-01-01T00:00:00Z","duration":1,"data":{"f":")" + filler +
                      std::to_string(i) + R"("}}])");
    if (r.status == 200) {
      for (int64_t id : ids_of(r.body)) EXPECT_TRUE(given.insert(id).second) << "id " << id;
      continue;
    }
    EXPECT_EQ(r.status, 507) << r.body;
    EXPECT_NE(r.body.find("database or disk is full"), std::string::npos) << r.body;
    ++full;
  }
  EXPECT_EQ(full, 5) << "the file system never filled";
  // The server still answers.
  EXPECT_EQ(http_request(d.port, "GET", "/api/0/buckets/full").status, 200);
  d.stop();
}

// The highest resident memory the process ever had, so a peak that was freed again still counts.
// std::stol skips the blanks after the label and stops at the unit; -1 means there was no such
// line.
long peak_memory_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ServerLimits, QueriesAndBodiesPastTheirBudgetAnswerWithoutTakingTheServerDown) {
  TempHome home;
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  const std::string period = R"("2026-01-01T00:00:00Z/2026-01-02T00:00:00Z")";
  // Each step doubles the list, so a short text asks for 2^26, or 67,108,864, elements.
  std::string doubling = "a = [1];";
  for (int i = 0; i < 26; ++i) doubling += " a = a + a;";
  doubling += " RETURN = a;";
  // Alone and four at once: each is refused with the same text.
  for (int at_once : {1, 4}) {
    // Sized before the threads start: each writes only its own element, so no lock is needed, and
    // the answers are read after the joins. `i` is captured by value because the loop goes on
    // changing it.
    std::vector<HttpResult> answers(at_once);
    std::vector<std::thread> clients;
    for (int i = 0; i < at_once; ++i) {
      clients.emplace_back([&, i] {
        answers[i] = post(d, "/query/",
                          R"({"timeperiods":[)" + period + R"(],"query":[")" + doubling + R"("]})");
      });
    }
    for (auto& c : clients) c.join();
    for (const HttpResult& doubled : answers) {
      EXPECT_EQ(doubled.status, 400) << doubled.body.substr(0, 200);
      EXPECT_NE(doubled.body.find("MiB of memory that the running queries may take together"),
                std::string::npos);
    }
  }

  // One period and 1000 more make 1001, a single one over the limit.
  std::string periods = period;
  for (int i = 1; i < 1001; ++i) periods += "," + period;
  auto many = post(d, "/query/", R"({"timeperiods":[)" + periods + R"(],"query":["RETURN=1;"]})");
  EXPECT_EQ(many.status, 400) << many.body.substr(0, 200);
  EXPECT_NE(many.body.find("at most 1000 time periods"), std::string::npos) << many.body;

  // Values that cost many times their text: refused before they are built.
  std::string body = "{\"v\":[";
  // About 34 million numbers of two bytes of text each. Reserving first avoids copying the text
  // again and again as it grows.
  body.reserve(70'000'000);
  while (body.size() < 68'000'000) body += "1,";
  body += "1]}";
  auto big = http_request(d.port, "POST", "/api/0/settings/big", body);
  EXPECT_EQ(big.status, 413) << big.body.substr(0, 200);
  EXPECT_NE(big.body.find("MiB a JSON text may take in memory"), std::string::npos);
  auto events = post(d, "/buckets/b", kBucket);
  EXPECT_EQ(events.status, 200) << "the server did not live on";
  // 3 GiB, given in KiB. It must be read before the stop, since the entry under /proc goes away
  // with the process.
  EXPECT_LT(peak_memory_kib(d.process->pid()), 3L * 1024 * 1024) << "KiB at the peak";
  EXPECT_EQ(d.stop(), 0);
}

TEST(ServerLimits, DurationsTooLargeEitherWayAreRefused) {
  TempHome home;
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  ASSERT_EQ(post(d, "/buckets/b", kBucket).status, 200);
  // In nanoseconds, 9223372037 seconds is just past the largest signed 64-bit integer,
  // 9223372036854775807. The values of 1e300 are far beyond it, and both signs are tried.
  for (const char* duration : {"1e300", "-1e300", "9223372037", "-9223372037"}) {
    auto r = post(d, "/buckets/b/events",
                  R"([{"timestamp":"2026-01-01T00:00:00Z","duration":)" + std::string(duration) +
                      R"(,"data":{}}])");
    EXPECT_EQ(r.status, 400) << duration << ": " << r.body;
    EXPECT_NE(r.body.find("duration is too long"), std::string::npos) << r.body;
  }
  // A negative duration is not refused as such, only one whose size is too large.
  auto r = post(d, "/buckets/b/events",
                R"([{"timestamp":"2026-01-01T00:00:00Z","duration":-3600,"data":{}}])");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(d.stop(), 0);
}

TEST(ServerLimits, FrameworkAnswersSayWhatWasWrong) {
  TempHome home;
  Desktop d(home, {"--daemon"});
  ASSERT_TRUE(d.ready()) << d.process->err();
  ASSERT_EQ(post(d, "/buckets/b", kBucket).status, 200);
  // One request for each way to fail before a handler can do its work: no route, wrong content
  // type, missing field, broken JSON, and a query or path value that is no integer. A wrong
  // content type is expected as a 404, with the type that is wanted in the message.
  struct Case {
    std::string method, path, body, content_type;
    int status;
    std::string message;
  } cases[] = {
      {"GET", "/api/0/nothing", "", "application/json", 404,
       "Nothing is served at GET /api/0/nothing"},
      {"POST", "/api/0/buckets/c", kBucket, "text/plain", 404,
       "takes a body of type application/json"},
      {"POST", "/api/0/buckets/c", R"({"client":"c","hostname":"h"})", "application/json", 422,
       "missing field `type`"},
      {"POST", "/api/0/buckets/c", "{oops", "application/json", 400, "Parse("},
      {"GET", "/api/0/buckets/b/events?limit=many", "", "application/json", 422,
       "`limit` is not an unsigned integer"},
      {"GET", "/api/0/buckets/b/events/one", "", "application/json", 422,
       "`event_id` is not a signed integer"},
  };
  for (const Case& c : cases) {
    auto r = http_request(d.port, c.method, c.path, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.path;
    // Errors have the same JSON form whatever the cause, so a client can read `message` from each
    // of them.
    EXPECT_EQ(r.headers["Content-Type"], "application/json") << c.path;
    EXPECT_TRUE(r.body.starts_with("{\"message\":\"")) << c.path << ": " << r.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.path << ": " << r.body;
  }
  EXPECT_EQ(d.stop(), 0);
}

}  // namespace
}  // namespace zv::e2e
