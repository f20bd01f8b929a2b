// The real zv-desktop on a store shaped like a person's: half a year of working days (nine hours
// a day, from about 8:00) of window events a few seconds apart, browser events while the browser
// has the focus, and afk events (about 1.7 million events in three buckets, written interleaved
// in time as watchers write them).
//
// BM_Memory: the resident size of the idle server before and after bursts of large answers:
// unlimited event reads of the two large buckets, month queries, full exports and an import of a
// month of events, each burst from new connections (so other threads serve it), then the server
// left idle and its size read at times after.
//
// BM_Queries: the grouping query (flood, merge by app and title, sort by duration) for the last
// day, week and month of the store, sent right after the one before (back to back) and a
// second after it (spaced), against `sqlite3 -json` running the store's own SQL for the same
// rows (the same statement, index, range and order) on the same file. Wall time of each request
// by curl and of the shell, also less what each tool costs alone (an empty query; a one-row
// statement), the server's CPU time against the shell's, and the server's page faults per query.
// Medians of interleaved rounds.
//
// BM_Soak: mixed load for ZV_SOAK_SECONDS (default 1200): three watchers at 35 heartbeats a
// second each, the Activity view's query every 2 seconds, an export and an import of a bucket
// every minute, inserts and settings every 10 seconds, a zv-sync pass every minute; the resident
// size is read every second. It takes its time: leave it out with
// --benchmark_filter='BM_(Memory|Queries)'.
//
// ZV_BENCH_DESKTOP names another zv-desktop to run in place of the one built beside the bench
// (another build, to compare).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/server_process.h"
#include "datastore/datastore_instance.h"
#include "datastore/range_index.h"
#include "datastore/sqlite.h"
#include "datastore/time_encoding.h"
#include "http/testing/http_client.h"
#include "models/datetime.h"
#include "models/json.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zv::e2e::Desktop;
using zv::e2e::TempHome;

constexpr int kDays = 182;
constexpr int64_t kFirstDay = 1'704'067'200;  // 2024-01-01T00:00:00Z, a Monday
constexpr int64_t kNanos = 1'000'000'000;
constexpr int kRounds = 9;

struct StoredBucket {
  const char* id;
  const char* type;
  int64_t bid = 0;
  int64_t first = 0, last = 0;  // the stored bounds, nanoseconds
  size_t events = 0;
};

// The three buckets, in the order they are created.
struct Store {
  StoredBucket window{"zv-watcher-window_desk", "currentwindow"};
  StoredBucket afk{"zv-watcher-afk_desk", "afkstatus"};
  StoredBucket browser{"zv-web-chrome_desk", "web.tab.current"};
  fs::path path;
};

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "real_store_bench: %s failed\n", what);
    std::abort();
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string json_text(const std::string& s) {
  std::string out;
  zv::models::write_json_string(out, s);
  return out;
}

// Writes the store's file at `path` with the store's own schema: buckets made by the store's SQL
// layer, events by one prepared insert in one transaction.
void build_store(Store& store) {
  using zv::datastore::SqliteConnection;
  auto conn = SqliteConnection::open(store.path.string(), SqliteConnection::kOpenReadWrite |
                                                              SqliteConnection::kOpenCreate |
                                                              SqliteConnection::kOpenNoMutex);
  must(conn.has_value(), "open store");
  auto instance = zv::datastore::DatastoreInstance::create(*conn, true);
  must(instance.has_value(), "schema");
  for (StoredBucket* b : {&store.window, &store.afk, &store.browser}) {
    zv::models::Bucket bucket;
    bucket.id = b->id;
    bucket.type = b->type;
    bucket.client = "zv-watcher";
    bucket.hostname = "desk";
    must(instance->create_bucket(*conn, bucket).has_value(), "create bucket");
    auto row = conn->prepare("SELECT id FROM buckets WHERE name = ?1");
    must(row && row->bind(1, std::string_view(b->id)) && row->step().value_or(false), "bucket row");
    b->bid = row->get_int64(0).value();
  }
  must(conn->execute("BEGIN IMMEDIATE").has_value(), "begin");
  auto insert = conn->prepare_cached(
      "INSERT INTO events(bucketrow, starttime, endtime, data) VALUES (?1, ?2, ?3, ?4)");
  must(insert.has_value(), "prepare insert");
  auto add = [&](StoredBucket& b, double start, double end, const std::string& data) {
    int64_t s = static_cast<int64_t>(start * kNanos), e = static_cast<int64_t>(end * kNanos);
    must(insert->bind(1, b.bid) && insert->bind(2, s) && insert->bind(3, e) &&
             insert->bind_borrowed(4, data) && insert->execute(),
         "insert");
    if (b.events++ == 0) b.first = s;
    b.first = std::min(b.first, s);
    b.last = std::max(b.last, e);
  };
  std::mt19937_64 random(7);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const std::string afk = R"({"status":"afk"})", not_afk = R"({"status":"not-afk"})";
  for (int day = 0; day < kDays; ++day) {
    double t = static_cast<double>(kFirstDay + day * 86'400 + 8 * 3'600 + integer(0, 3'600));
    const double end = t + 9 * 3'600;
    double active_since = t;
    while (t < end) {
      // A few apps take most of the time; app 0 is the browser.
      int app = std::min(static_cast<int>(std::pow(uniform(0, 1), 2.5) * 30), 29);
      std::string title = "Document " + std::to_string(integer(0, 400)) + " of app" +
                          std::to_string(app) + " - a fairly long window title";
      std::string window = "{\"app\":" + json_text("app" + std::to_string(app) + ".exe") +
                           ",\"title\":" + json_text(title) + "}";
      std::string browser =
          "{\"audible\":false,\"incognito\":false,\"tabCount\":12,\"title\":" + json_text(title) +
          ",\"url\":" +
          json_text("https://site" + std::to_string(integer(0, 40)) + ".example.org/page/" +
                    std::to_string(integer(0, 300))) +
          "}";
      for (int n = integer(1, 8); n > 0; --n) {
        double duration = uniform(1, 8);
        add(store.window, t, t + duration, window);
        if (app == 0) add(store.browser, t, t + duration, browser);
        t += duration;
      }
      if (t - active_since > 600 || t >= end) {
        add(store.afk, active_since, t, not_afk);
        add(store.afk, t, t + 120, afk);
        t += 120;
        active_since = t;
      }
    }
  }
  must(conn->execute("COMMIT").has_value(), "commit");
}

// A fresh home with the store in the server's data folder, and zv-desktop serving it.
struct Served {
  TempHome home;
  Store store;
  std::optional<Desktop> desktop;

  Served() {
    fs::path folder = home.data() / "zorvek" / "zv-server-core";
    fs::create_directories(folder);
    store.path = folder / "sqlite.db";
    auto start = Clock::now();
    build_store(store);
    build_seconds = seconds_since(start);
    std::vector<std::string> wrapper;
    if (const char* other = std::getenv("ZV_BENCH_DESKTOP")) {
      // The harness starts the wrapper with the built program's path first: it is dropped.
      wrapper = {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", other};
    }
    desktop.emplace(home, std::vector<std::string>{"--daemon"},
                    std::map<std::string, std::string>{}, wrapper);
    must(desktop->ready(), "zv-desktop start");
  }
  ~Served() { desktop->stop(); }

  pid_t pid() const { return desktop->process->pid(); }
  uint16_t port() const { return desktop->port; }
  std::unique_ptr<zv::http::testing::HttpClient> client() const {
    auto c = std::make_unique<zv::http::testing::HttpClient>("127.0.0.1", port());
    c->set_keep_alive(true);
    c->set_read_timeout(600);
    return c;
  }
  double build_seconds = 0;
};

std::string rfc3339(int64_t unix_seconds) {
  return zv::models::datetime_to_json_text(*zv::models::datetime_from_unix_seconds(unix_seconds));
}

std::string grouping_query(const std::string& bucket) {
  return "events = flood(query_bucket(" + json_text(bucket) +
         "));\nevents = merge_events_by_keys(events, [\"app\", \"title\"]);\n"
         "RETURN = sort_by_duration(events);";
}

// The body of a query request for [start, end).
std::string query_body(const std::string& query, int64_t start, int64_t end) {
  return "{\"timeperiods\":[" + json_text(rfc3339(start) + "/" + rfc3339(end)) + "],\"query\":[" +
         json_text(query) + "]}";
}

int run_shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One timed request or read: wall seconds, the CPU seconds of the side that does the work, and
// the server's page faults.
struct Timing {
  double wall = 0, cpu = 0;
  long faults = 0;
};

// The query by curl, its answer written to /dev/null.
Timing timed_query(const Served& s, const fs::path& body_file) {
  std::string command =
      "test \"$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "
      "'Content-Type: application/json' --data-binary @" +
      body_file.string() + " 'http://127.0.0.1:" + std::to_string(s.port()) +
      "/api/0/query/')\" = 200";
  Timing t;
  double cpu = zv::bench::cpu_seconds(s.pid());
  long faults = zv::bench::minor_faults(s.pid());
  auto start = Clock::now();
  must(run_shell(command) == 0, "query");
  t.wall = seconds_since(start);
  t.cpu = zv::bench::cpu_seconds(s.pid()) - cpu;
  t.faults = zv::bench::minor_faults(s.pid()) - faults;
  return t;
}

// The store's own ranged read of the query, in the sqlite3 shell: the statement the store runs
// for these bounds (the index it would choose), with its values in place of the parameters.
Timing timed_raw_read(const Served& s, const StoredBucket& b, int64_t start, int64_t end) {
  zv::models::Bucket bounds;
  bounds.metadata.start = zv::datastore::datetime_from_nanos(b.first);
  bounds.metadata.end = zv::datastore::datetime_from_nanos(b.last);
  const bool by_end = zv::datastore::use_endtime_index(bounds, start * kNanos, end * kNanos, false);
  std::string sql = std::string("SELECT id, starttime, endtime, data FROM events INDEXED BY ") +
                    (by_end ? "events_bucketrow_endtime_starttime_index"
                            : "events_bucketrow_starttime_endtime_index") +
                    " WHERE bucketrow = " + std::to_string(b.bid) +
                    " AND endtime >= " + std::to_string(start * kNanos) +
                    " AND starttime <= " + std::to_string(end * kNanos) +
                    " ORDER BY starttime DESC, endtime ASC, id ASC LIMIT -1";
  std::string command =
      "sqlite3 -readonly -json '" + s.store.path.string() + "' '" + sql + "' > /dev/null";
  Timing t;
  double cpu = children_cpu_seconds();
  auto start_time = Clock::now();
  must(run_shell(command) == 0, "sqlite3 -json");
  t.wall = seconds_since(start_time);
  t.cpu = children_cpu_seconds() - cpu;
  return t;
}

void BM_Queries(benchmark::State& state) {
  for (auto _ : state) {
    Served s;
    state.counters["store_events"] =
        static_cast<double>(s.store.window.events + s.store.afk.events + s.store.browser.events);
    state.counters["store_build_s"] = s.build_seconds;
    // The last day, week and month that hold events (the month holds about 200,000 window
    // events, as many as a week of a watcher that never stops).
    const int64_t last_day = kFirstDay + (kDays - 1) * 86'400;
    const int64_t last_week = kFirstDay + (kDays - 7) * 86'400;
    const int64_t last_month = kFirstDay + (kDays - 30) * 86'400;
    struct Span {
      const char* name;
      int64_t start, end;
    };
    // What each tool costs alone, to set the query against the read without the start of curl
    // (which loads far more than the shell): an empty query, and a one-row statement on the file.
    std::vector<double> curl_alone, shell_alone;
    {
      const fs::path body_file = s.home.root() / "empty-query.json";
      std::ofstream(body_file, std::ios::binary)
          << query_body("RETURN = 1;", last_day, last_day + 86'400);
      for (int round = 0; round < kRounds; ++round) {
        curl_alone.push_back(timed_query(s, body_file).wall);
        auto start = Clock::now();
        must(run_shell("sqlite3 -readonly -json '" + s.store.path.string() +
                       "' 'SELECT 1' > /dev/null") == 0,
             "sqlite3 alone");
        shell_alone.push_back(seconds_since(start));
      }
    }
    state.counters["curl_alone_ms"] = median(curl_alone) * 1e3;
    state.counters["shell_alone_ms"] = median(shell_alone) * 1e3;
    for (const Span& span :
         {Span{"day", last_day, last_day + 86'400}, Span{"week", last_week, last_week + 7 * 86'400},
          Span{"month", last_month, last_month + 30 * 86'400}}) {
      const fs::path body_file = s.home.root() / (std::string(span.name) + "-query.json");
      std::ofstream(body_file, std::ios::binary)
          << query_body(grouping_query(s.store.window.id), span.start, span.end);
      timed_query(s, body_file);  // the first query of a span warms the page cache
      std::vector<double> raw, raw_cpu, b2b, b2b_cpu, spaced, spaced_cpu, b2b_faults, spaced_faults;
      for (int round = 0; round < kRounds; ++round) {
        Timing r = timed_raw_read(s, s.store.window, span.start, span.end);
        raw.push_back(r.wall);
        raw_cpu.push_back(r.cpu);
        timed_query(s, body_file);
        Timing b = timed_query(s, body_file);
        b2b.push_back(b.wall);
        b2b_cpu.push_back(b.cpu);
        b2b_faults.push_back(static_cast<double>(b.faults));
        std::this_thread::sleep_for(1s);
        Timing p = timed_query(s, body_file);
        spaced.push_back(p.wall);
        spaced_cpu.push_back(p.cpu);
        spaced_faults.push_back(static_cast<double>(p.faults));
        std::this_thread::sleep_for(1s);
      }
      const std::string n = span.name;
      state.counters[n + "_raw_ms"] = median(raw) * 1e3;
      state.counters[n + "_b2b_ms"] = median(b2b) * 1e3;
      state.counters[n + "_spaced_ms"] = median(spaced) * 1e3;
      state.counters[n + "_spaced_over_raw"] = median(spaced) / median(raw);
      state.counters[n + "_spaced_over_b2b"] = median(spaced) / median(b2b);
      // The same without what each tool costs alone.
      state.counters[n + "_net_spaced_over_raw"] =
          (median(spaced) - median(curl_alone)) / (median(raw) - median(shell_alone));
      state.counters[n + "_cpu_spaced_over_raw"] = median(spaced_cpu) / median(raw_cpu);
      state.counters[n + "_cpu_spaced_over_b2b"] = median(spaced_cpu) / median(b2b_cpu);
      state.counters[n + "_faults_b2b"] = median(b2b_faults);
      state.counters[n + "_faults_spaced"] = median(spaced_faults);
    }
  }
}
BENCHMARK(BM_Queries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A burst of large answers from new connections, four requests at once: unlimited reads of the
// window and browser buckets, a month query and a full export; then an import of a month of
// window events (exported from the store, under a new name).
void large_answers(const Served& s, const std::string& import_document) {
  const int64_t month = kFirstDay + (kDays - 31) * 86'400;
  const std::string month_query =
      query_body(grouping_query(s.store.window.id), month, month + 31 * 86'400);
  std::vector<std::function<bool()>> requests = {
      [&] {
        return s.client()
                   ->Get("/api/0/buckets/" + std::string(s.store.window.id) + "/events")
                   ->status == 200;
      },
      [&] {
        return s.client()
                   ->Get("/api/0/buckets/" + std::string(s.store.browser.id) + "/events")
                   ->status == 200;
      },
      [&] {
        return s.client()->Post("/api/0/query/", month_query, "application/json")->status == 200;
      },
      [&] { return s.client()->Get("/api/0/export")->status == 200; },
  };
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (auto& request : requests) {
    threads.emplace_back([&] {
      if (!request()) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  must(failed == 0, "large answers");
  must(s.client()->Post("/api/0/import", import_document, "application/json")->status == 200,
       "import");
}

void BM_Memory(benchmark::State& state) {
  for (auto _ : state) {
    Served s;
    const pid_t pid = s.pid();
    // The import document: a month of window events as the event route answers them.
    std::string import_document;
    {
      const int64_t month = kFirstDay + (kDays - 31) * 86'400;
      auto r = s.client()->Get("/api/0/buckets/" + std::string(s.store.window.id) +
                               "/events?start=" + rfc3339(month) +
                               "&end=" + rfc3339(month + 31 * 86'400));
      must(r && r->status == 200, "month read");
      import_document = R"({"buckets":{"imported":{"id":"imported","type":"currentwindow",)"
                        R"("client":"bench","hostname":"desk","events":)" +
                        r->body + "}}}";
    }
    // Small requests first, so that what the server keeps whatever it serves is there.
    s.client()->Get("/api/0/buckets/");
    s.client()->Post("/api/0/query/", query_body("RETURN = 1;", kFirstDay, kFirstDay + 60),
                     "application/json");
    std::this_thread::sleep_for(20s);
    const double before = zv::bench::resident_mib(pid);
    zv::bench::reset_peak(pid);
    constexpr int kBursts = 3;
    for (int burst = 0; burst < kBursts; ++burst) {
      large_answers(s, import_document);
      // Each import adds the same events to the same bucket after the first; the bucket is
      // removed so that every burst imports into a new one.
      must(s.client()->Delete("/api/0/buckets/imported")->status == 200, "delete imported");
    }
    state.counters["rss_before_mib"] = before;
    state.counters["rss_peak_mib"] = zv::bench::status_kib(pid, "VmHWM") / 1024.0;
    state.counters["rss_after_burst_mib"] = zv::bench::resident_mib(pid);
    double waited = 0;
    for (double at : {1.0, 5.0, 10.0, 20.0, 30.0}) {
      std::this_thread::sleep_for(std::chrono::duration<double>(at - waited));
      waited = at;
      state.counters["rss_idle_" + std::to_string(static_cast<int>(at)) + "s_mib"] =
          zv::bench::resident_mib(pid);
    }
    state.counters["rss_growth_after_30s_mib"] = zv::bench::resident_mib(pid) - before;
  }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The Activity view's query over the last day of the store: the window events while not afk,
// categorized, merged by app and title, by app and by category, and their total duration.
std::string activity_query(const Store& store) {
  return "events = flood(query_bucket(" + json_text(store.window.id) +
         "));\nnot_afk = flood(query_bucket(" + json_text(store.afk.id) +
         "));\nnot_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
         "events = filter_period_intersect(events, not_afk);\n"
         "events = categorize(events, [[[\"Work\"], {\"type\": \"regex\", \"regex\": "
         "\"app[1-5]\\\\.exe\"}], [[\"Browsing\"], {\"type\": \"regex\", \"regex\": "
         "\"app0\"}]]);\n"
         "title_events = sort_by_duration(merge_events_by_keys(events, [\"app\", \"title\"]));\n"
         "app_events = sort_by_duration(merge_events_by_keys(title_events, [\"app\"]));\n"
         "cat_events = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));\n"
         "RETURN = {\"window\": {\"app_events\": app_events, \"title_events\": "
         "limit_events(title_events, 100), \"cat_events\": cat_events, \"duration\": "
         "sum_durations(events)}};";
}

// Runs `step` every `period` until `stop`; counts the steps that failed.
void every(std::chrono::milliseconds period, const std::atomic<bool>& stop,
           std::atomic<int>& failures, const std::function<bool()>& step) {
  auto next = Clock::now();
  while (!stop.load()) {
    if (!step()) ++failures;
    next += period;
    while (!stop.load() && Clock::now() < next) std::this_thread::sleep_for(10ms);
  }
}

void BM_Soak(benchmark::State& state) {
  const char* seconds_text = std::getenv("ZV_SOAK_SECONDS");
  const int seconds = seconds_text ? std::atoi(seconds_text) : 1200;
  for (auto _ : state) {
    Served s;
    const pid_t pid = s.pid();
    const fs::path sync_dir = s.home.root() / "sync";
    fs::create_directories(sync_dir);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> load;
    // Three watchers, each with its own bucket, 35 heartbeats a second; the data changes every
    // few heartbeats, so some merge and some add an event.
    const int64_t soak_start = kFirstDay + kDays * 86'400;
    for (const char* watcher : {"soak-window", "soak-afk", "soak-browser"}) {
      load.emplace_back([&, watcher] {
        auto client = s.client();
        if (client
                ->Post("/api/0/buckets/" + std::string(watcher),
                       R"({"type":"currentwindow","client":"bench","hostname":"desk"})",
                       "application/json")
                ->status != 200) {
          ++failures;
        }
        int64_t beat = 0;
        every(std::chrono::milliseconds(1000 / 35), stop, failures, [&] {
          const int64_t at_ms = soak_start * 1000 + beat * 1000 / 35;
          std::string body =
              "{\"timestamp\":" +
              json_text(zv::models::datetime_to_json_text(*zv::models::datetime_from_unix_seconds(
                  at_ms / 1000, static_cast<uint32_t>(at_ms % 1000) * 1'000'000))) +
              ",\"duration\":0,\"data\":{\"app\":\"app" + std::to_string((beat / 7) % 30) +
              ".exe\",\"title\":\"Document " + std::to_string((beat / 7) % 400) + "\"}}";
          ++beat;
          return client
                     ->Post("/api/0/buckets/" + std::string(watcher) + "/heartbeat?pulsetime=2",
                            body, "application/json")
                     ->status == 200;
        });
      });
    }
    // The Activity view, every 2 seconds, on a connection of its own.
    const int64_t last_day = kFirstDay + (kDays - 1) * 86'400;
    const std::string activity = query_body(activity_query(s.store), last_day, last_day + 86'400);
    load.emplace_back([&] {
      auto client = s.client();
      every(2s, stop, failures, [&] {
        return client->Post("/api/0/query/", activity, "application/json")->status == 200;
      });
    });
    // An export of the afk bucket and its import under another name every minute.
    load.emplace_back([&] {
      every(60s, stop, failures, [&] {
        auto client = s.client();
        auto exported = client->Get("/api/0/buckets/" + std::string(s.store.afk.id) + "/export");
        if (!exported || exported->status != 200) return false;
        std::string document = exported->body;
        const std::string from = json_text(s.store.afk.id), to = json_text("soak-imported");
        for (size_t at = document.find(from); at != std::string::npos;
             at = document.find(from, at + to.size())) {
          document.replace(at, from.size(), to);
        }
        client->Delete("/api/0/buckets/soak-imported");
        return client->Post("/api/0/import", document, "application/json")->status == 200;
      });
    });
    // Inserts and settings every 10 seconds.
    load.emplace_back([&] {
      auto client = s.client();
      client->Post("/api/0/buckets/soak-inserts",
                   R"({"type":"manual","client":"bench","hostname":"desk"})", "application/json");
      int64_t round = 0;
      every(10s, stop, failures, [&] {
        std::string events = "[";
        for (int i = 0; i < 100; ++i) {
          if (i) events += ",";
          events += "{\"timestamp\":" + json_text(rfc3339(soak_start + round * 1000 + i)) +
                    ",\"duration\":1.0,\"data\":{\"label\":\"inserted " + std::to_string(i) +
                    "\"}}";
        }
        events += "]";
        ++round;
        bool ok = client->Post("/api/0/buckets/soak-inserts/events", events, "application/json")
                      ->status == 200;
        // A setting is answered 201 when written.
        ok = ok && client->Post("/api/0/settings/soak", "{\"round\":" + std::to_string(round) + "}",
                                "application/json")
                           ->status == 201;
        return ok && client->Get("/api/0/settings/")->status == 200;
      });
    });
    // A zv-sync pass every minute, as its daemon makes them every few minutes.
    load.emplace_back([&] {
      every(60s, stop, failures, [&] {
        zv::e2e::Process sync(
            zv::e2e::program_path("zv-sync"),
            {"--port", std::to_string(s.port()), "--sync-dir", sync_dir.string(), "sync"},
            s.home.environment(), s.home.root());
        return sync.wait(std::chrono::minutes(5)).value_or(-1) == 0;
      });
    });
    double first_minute_peak = 0, last_minute_peak = 0, highest = 0;
    const auto start = Clock::now();
    for (int second = 1; second <= seconds; ++second) {
      std::this_thread::sleep_until(start + std::chrono::seconds(second));
      const double rss = zv::bench::resident_mib(pid);
      if (second <= 60) first_minute_peak = std::max(first_minute_peak, rss);
      if (second > seconds - 60) last_minute_peak = std::max(last_minute_peak, rss);
      highest = std::max(highest, rss);
    }
    const double at_end = zv::bench::resident_mib(pid);
    stop = true;
    for (auto& t : load) t.join();
    std::this_thread::sleep_for(30s);
    state.counters["soak_s"] = seconds;
    state.counters["failures"] = failures.load();
    state.counters["rss_first_minute_peak_mib"] = first_minute_peak;
    state.counters["rss_last_minute_peak_mib"] = last_minute_peak;
    state.counters["rss_highest_mib"] = highest;
    state.counters["rss_at_end_mib"] = at_end;
    state.counters["rss_end_over_first_minute_peak_mib"] = at_end - first_minute_peak;
    state.counters["rss_idle_30s_after_mib"] = zv::bench::resident_mib(pid);
  }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
