// The data path against the store file itself, in one run: a week of window events (200,000
// events, 40 apps with 300 titles each) in a real store file, read by `sqlite3 -json` (the raw
// read of the same rows from the same file) and through the real REST server:
//   (a) the grouping query (flood, merge by app and title, sort by duration) on the query route,
//   (b) the full export,
//   (c) the import of the same events against a bare prepared-statement insert of the same rows
//       into the same schema, both as events per second,
//   (d) heartbeats at 16 connections, and what each part of one costs: HTTP alone, reading and
//       writing its JSON, the hand-over to the store's worker, the SQL of the merge,
//   (e) the memory an export adds to the process while it streams, for two bucket sizes.
// The requests of (a), (b) and (c) are sent by curl, which writes the answer to /dev/null as the
// sqlite3 shell writes its rows: both sides are separate processes that cost the client little.
// Every timed step runs nine times, interleaved, and keeps its best time; the ratios are of best
// times. Wall-clock times, and the same ratios in CPU time, which a shared machine moves less.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/datastore.h"
#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"
#include "datastore/time_encoding.h"
#include "http/testing/http_client.h"
#include "models/datetime.h"
#include "models/json.h"
#include "models/json_forms.h"
#include "models/timeinterval.h"
#include "server/config.h"
#include "server/endpoints/rest_server.h"
#include "query/datatype_writer.h"
#include "query/query.h"
#include "transform/flood.h"
#include "transform/merge.h"
#include "transform/sort.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 200'000;
constexpr int kApps = 40;
constexpr int kTitles = 300;
constexpr int kRounds = 9;
constexpr int kHeartbeatConnections = 16;
constexpr int kHeartbeatsPerConnection = 400;
constexpr const char* kBucket = "window_week";

const char* const kQuery =
    "events = flood(query_bucket(\"window_week\"));\n"
    "events = merge_events_by_keys(events, [\"app\", \"title\"]);\n"
    "RETURN = sort_by_duration(events);";

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "data_path_bench: %s failed\n", what);
    std::abort();
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of several runs of `step`, in seconds.
struct Best {
  double seconds = 1e300;
  void add(double s) { seconds = std::min(seconds, s); }
};

// CPU time, which a shared machine's load moves far less than wall time: this process's (the
// server's threads, the store's worker and the bare insert all run in it) and that of the
// finished children (the sqlite3 shell). The last timed step leaves its CPU seconds here.
double process_cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
double g_last_cpu = 0;


// The fixture's events: one every ~3 seconds over the week, in runs of a few events per window.
std::vector<zv::models::Event> week_events() {
  std::vector<zv::models::Event> events;
  events.reserve(kEvents);
  const int64_t step_ms = 7LL * 86'400'000 / kEvents;  // 3,024 ms
  const zv::models::DateTime week_start = *zv::models::datetime_from_civil(2024, 1, 1);
  for (int i = 0; i < kEvents; ++i) {
    // Runs of five events in one window; each app in turn, each of its titles in turn.
    int app = (i / 5) % kApps;
    int title = (i / (5 * kApps)) % kTitles;
    zv::models::Event e;
    e.timestamp = zv::models::datetime_add(week_start, zv::models::duration_from_millis(i * step_ms));
    e.duration = zv::models::duration_from_millis(1'000 + (i * 7919) % 2'000);
    e.data = {{"app", "application-" + std::to_string(app) + ".exe"},
              {"title", "Document " + std::to_string(title) + " of application " +
                            std::to_string(app) + " - Editor"}};
    events.push_back(std::move(e));
  }
  return events;
}

// The app and title pairs the fixture's events hold.
size_t expected_groups() {
  static const size_t groups = [] {
    std::set<std::string> pairs;
    for (const auto& e : week_events()) {
      pairs.insert(e.data["app"].get<std::string>() + "\n" + e.data["title"].get<std::string>());
    }
    return pairs.size();
  }();
  return groups;
}

struct Fixture {
  fs::path folder;
  std::string db_path;
  std::unique_ptr<zv::datastore::Datastore> store;
  std::unique_ptr<zv::server::endpoints::Server> server;
  std::thread thread;
  std::uint16_t port = 0;

  Fixture() {
    folder = fs::temp_directory_path() / ("zv-data-path-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    db_path = (folder / "sqlite.db").string();
    store = std::make_unique<zv::datastore::Datastore>(
        zv::datastore::new_datastore(db_path, false).value());
    zv::models::Bucket bucket;
    bucket.id = kBucket;
    bucket.type = "currentwindow";
    bucket.client = "zv-watcher-window";
    bucket.hostname = "desk";
    must(store->create_bucket(bucket).has_value(), "create bucket");
    auto events = week_events();
    for (size_t i = 0; i < events.size(); i += 10'000) {
      std::vector<zv::models::Event> batch(events.begin() + static_cast<long>(i),
                                           events.begin() + static_cast<long>(i + 10'000));
      must(store->insert_events(kBucket, batch).has_value(), "insert fixture");
    }
    must(store->force_commit().has_value(), "commit fixture");

    zv::server::ZVConfig config = zv::server::ZVConfig::defaults_for("default");
    config.port = 0;
    zv::server::endpoints::ServerState state{*store, "bench-device", std::nullopt};
    auto built = zv::server::endpoints::build_server(std::move(state), config);
    must(built.has_value(), "build server");
    server = std::move(*built);
    auto bound = server->bind();
    must(bound.has_value(), "bind");
    port = *bound;
    thread = std::thread([this] { (void)server->launch(); });
  }
  ~Fixture() {
    server->stop();
    thread.join();
    (void)store->close();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  std::unique_ptr<zv::http::testing::HttpClient> client() const {
    auto c = std::make_unique<zv::http::testing::HttpClient>("127.0.0.1", port);
    c->set_keep_alive(true);
    c->set_read_timeout(600);
    return c;
  }
};

// The raw read: the sqlite3 shell prints the bucket's rows, in the store's own order, as JSON.
double raw_read_seconds(const Fixture& f, const std::string& where) {
  std::string command =
      "sqlite3 -readonly -json '" + f.db_path +
      "' 'SELECT id, starttime, endtime, data FROM events WHERE " + where +
      " ORDER BY starttime DESC, endtime ASC, id ASC' > /dev/null";
  double cpu = children_cpu_seconds();
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  g_last_cpu = children_cpu_seconds() - cpu;
  must(rc == 0, "sqlite3 -json");
  return took;
}

std::string query_body() {
  std::string body = "{\"timeperiods\":[\"2024-01-01T00:00:00Z/2024-01-08T00:00:00Z\"],\"query\":";
  std::string query;
  zv::models::write_json_string(query, kQuery);
  return body + "[" + query + "]}";
}

// The query's answer once, checked: one group for every app and title pair of the fixture.
void check_query_answer(const Fixture& f) {
  auto client = f.client();
  auto r = client->Post("/api/0/query/", query_body(), "application/json");
  must(r && r->status == 200, "query");
  auto json = zv::models::parse_json(r->body);
  must(json && json->is_array() && json->at(0).size() == expected_groups(), "query answer");
}

// One request by curl, its answer written to /dev/null, as the sqlite3 shell writes its rows:
// the client costs as little on both sides. Fails unless the status is 200.
double curl_seconds(const Fixture& f, const std::string& args, const std::string& path) {
  std::string command = "test \"$(curl -s -o /dev/null -w '%{http_code}' " + args +
                        " 'http://127.0.0.1:" + std::to_string(f.port) + path + "')\" = 200";
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  g_last_cpu = process_cpu_seconds() - cpu;
  must(rc == 0, path.c_str());
  return took;
}

double query_seconds(const Fixture& f) {
  const std::string body_file = (f.folder / "query.json").string();
  if (!fs::exists(body_file)) std::ofstream(body_file, std::ios::binary) << query_body();
  return curl_seconds(f, "-X POST -H 'Content-Type: application/json' --data-binary @" + body_file,
                      "/api/0/query/");
}

double export_seconds(const Fixture& f, const std::string& path) { return curl_seconds(f, "", path); }

// When the first byte of the full export arrives, by curl's own clock: the server has written the
// whole export into its file by then, and the rest is sending it.
double export_first_byte_seconds(const Fixture& f) {
  std::string command = "curl -s -o /dev/null -w '%{time_starttransfer}' 'http://127.0.0.1:" +
                        std::to_string(f.port) + "/api/0/export'";
  std::FILE* out = ::popen(command.c_str(), "r");
  must(out != nullptr, "curl");
  char text[64] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, out);
  must(::pclose(out) == 0 && n > 0, "curl first byte");
  return std::atof(text);
}

// Downloads an export with the test client, streaming it away; its size in bytes.
size_t export_bytes(const Fixture& f, const std::string& path) {
  auto client = f.client();
  size_t n = 0;
  zv::http::testing::BodyReceiver count = [&](const char*, size_t size) {
    n += size;
    return true;
  };
  auto r = client->Get(path, count);
  must(r && r->status == 200, "export");
  return n;
}

// The resident memory of the process now, in KiB.
long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// How much the resident memory rises above its level before `step` while it runs, in KiB.
long peak_growth_kib(const std::function<void()>& step) {
  const long before = rss_kib();
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  step();
  done = true;
  sampler.join();
  return peak.load() - before;
}

// The import document of the fixture bucket under another name.
std::string import_document(const std::string& export_body, const std::string& name) {
  std::string doc = export_body;
  const std::string from = std::string("\"") + kBucket + "\"";
  const std::string to = "\"" + name + "\"";
  for (int k = 0; k < 2; ++k) {  // the map key and the bucket's "id"
    size_t at = doc.find(from);
    must(at != std::string::npos, "bucket name in export");
    doc.replace(at, from.size(), to);
  }
  return doc;
}

double import_seconds(const Fixture& f, const std::string& doc, int round) {
  const std::string doc_file = (f.folder / ("import-" + std::to_string(round) + ".json")).string();
  std::ofstream(doc_file, std::ios::binary) << doc;
  auto start = Clock::now();
  curl_seconds(f, "-X POST -H 'Content-Type: application/json' --data-binary @" + doc_file,
               "/api/0/import");
  double cpu = process_cpu_seconds();
  must(f.store->force_commit().has_value(), "commit import");
  g_last_cpu += process_cpu_seconds() - cpu;
  double took = seconds_since(start);
  fs::remove(doc_file);
  return took;
}

// The same rows straight into a fresh file with the store's schema and settings: one prepared
// INSERT, the data text made ahead, one transaction, committed.
double bare_insert_seconds(const Fixture& f, const std::vector<zv::models::Event>& events,
                           int round) {
  struct Row {
    int64_t start, end;
    std::string data;
  };
  std::vector<Row> rows;
  rows.reserve(events.size());
  for (const auto& e : events) {
    int64_t start = *zv::datastore::datetime_to_nanos(e.timestamp);
    rows.push_back({start, start + *zv::models::duration_nanos(e.duration),
                    zv::models::json_to_string(e.data)});
  }
  std::string path = (f.folder / ("bare-" + std::to_string(round) + ".db")).string();
  using zv::datastore::SqliteConnection;
  auto conn = SqliteConnection::open(path, SqliteConnection::kOpenReadWrite |
                                               SqliteConnection::kOpenCreate |
                                               SqliteConnection::kOpenUri |
                                               SqliteConnection::kOpenNoMutex);
  must(conn.has_value(), "open bare");
  // The store's own journal and durability settings, as its worker sets them.
  {
    auto wal = conn->prepare("PRAGMA journal_mode = WAL");
    must(wal.has_value() && wal->step().has_value() && wal->get_text(0) == "wal", "bare WAL");
  }
  must(conn->execute("PRAGMA synchronous = FULL").has_value(), "bare synchronous");
  must(zv::datastore::DatastoreInstance::create(*conn, true).has_value(), "bare schema");
  must(conn->execute("INSERT INTO buckets (name, type, client, hostname, created) VALUES "
                     "('bare', 'currentwindow', 'bench', 'host', '2024-01-01 00:00:00+00:00')")
           .has_value(),
       "bare bucket");
  const int64_t bid = conn->last_insert_rowid();
  double cpu = process_cpu_seconds();
  auto start = Clock::now();
  must(conn->execute("BEGIN IMMEDIATE").has_value(), "bare begin");
  auto stmt = conn->prepare_cached(
      "INSERT INTO events(bucketrow, id, starttime, endtime, data)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  must(stmt.has_value(), "bare prepare");
  for (const Row& row : rows) {
    must(stmt->bind(1, bid).has_value() && stmt->bind_null(2).has_value() &&
             stmt->bind(3, row.start).has_value() && stmt->bind(4, row.end).has_value() &&
             stmt->bind_borrowed(5, row.data).has_value() && stmt->execute().has_value(),
         "bare insert");
  }
  must(conn->execute("COMMIT").has_value(), "bare commit");
  double took = seconds_since(start);
  g_last_cpu = process_cpu_seconds() - cpu;
  fs::remove(path);
  return took;
}

// `connections` threads, each with its own bucket and keep-alive connection, send
// kHeartbeatsPerConnection merging heartbeats (or, with `unknown`, the same bodies to a path no
// route takes); the time from when all are connected until the last answer.
double heartbeat_round_seconds(const Fixture& f, int connections, bool unknown, int round) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      auto client = f.client();
      std::string bucket = "hb-" + std::to_string(round) + "-" + std::to_string(c) +
                           (unknown ? "-u" : "");
      auto made = client->Post("/api/0/buckets/" + bucket,
                               R"({"type":"currentwindow","client":"bench","hostname":"h"})",
                               "application/json");
      if (!made || made->status != 200) ++failures;
      std::vector<std::string> bodies;
      for (int i = 0; i < kHeartbeatsPerConnection; ++i) {
        auto t = zv::models::datetime_from_unix_seconds(1'800'000'000 + round * 100'000 + i);
        bodies.push_back("{\"timestamp\":\"" + zv::models::datetime_to_json_text(*t) +
                         "\",\"duration\":0,\"data\":{\"app\":\"editor\",\"title\":\"same\"}}");
      }
      const std::string path =
          unknown ? "/api/0/nothing" : "/api/0/buckets/" + bucket + "/heartbeat?pulsetime=60";
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (const std::string& body : bodies) {
        auto r = client->Post(path, body, "application/json");
        if (!r || r->status != (unknown ? 404 : 200)) ++failures;
      }
    });
  }
  while (ready.load() < connections) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double took = seconds_since(start);
  must(failures.load() == 0, "heartbeats");
  return took;
}

// Round trips to the store's worker that need no SQL (the bucket is answered from its cache),
// from `connections` threads at once.
double handover_round_seconds(const Fixture& f, int connections) {
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      for (int i = 0; i < kHeartbeatsPerConnection; ++i) {
        must(f.store->get_bucket(kBucket).has_value(), "get_bucket");
      }
    });
  }
  for (auto& t : threads) t.join();
  return seconds_since(start);
}

// The SQL of merging heartbeats on a connection of its own, no worker: per heartbeat.
double heartbeat_sql_seconds(const Fixture& f, int count) {
  using zv::datastore::SqliteConnection;
  std::string path = (f.folder / "hb-sql.db").string();
  auto conn = SqliteConnection::open(path, SqliteConnection::kOpenReadWrite |
                                               SqliteConnection::kOpenCreate |
                                               SqliteConnection::kOpenNoMutex);
  must(conn.has_value(), "open hb");
  auto instance = zv::datastore::DatastoreInstance::create(*conn, true);
  must(instance.has_value(), "hb schema");
  zv::models::Bucket b;
  b.id = "hb";
  b.type = b.client = b.hostname = "bench";
  must(instance->create_bucket(*conn, b).has_value(), "hb bucket");
  zv::datastore::LastHeartbeatCache cache;
  must(conn->execute("BEGIN IMMEDIATE").has_value(), "hb begin");
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    zv::models::Event e;
    e.timestamp = *zv::models::datetime_from_unix_seconds(1'800'000'000 + i);
    e.data = {{"app", "editor"}, {"title", "same"}};
    must(instance->heartbeat(*conn, "hb", std::move(e), 60, cache).has_value(), "hb");
  }
  double took = seconds_since(start) / count;
  must(conn->execute("COMMIT").has_value(), "hb commit");
  fs::remove(path);
  return took;
}

// Reading a heartbeat body into an event and writing the answer, per heartbeat.
double heartbeat_json_seconds(int count) {
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) {
    auto t = zv::models::datetime_from_unix_seconds(1'800'000'000 + i);
    bodies.push_back("{\"timestamp\":\"" + zv::models::datetime_to_json_text(*t) +
                     "\",\"duration\":0,\"data\":{\"app\":\"editor\",\"title\":\"same\"}}");
  }
  size_t sink = 0;
  auto start = Clock::now();
  for (const std::string& body : bodies) {
    auto event = zv::models::read_event_json(body);
    must(event.has_value(), "read heartbeat");
    sink += zv::models::event_to_json(*event).size();
  }
  double took = seconds_since(start) / count;
  benchmark::DoNotOptimize(sink);
  return took;
}

// Where the query's time goes, in steps on the same rows: stepping the rows and reading their
// columns (SQL alone, on a read-only connection of its own), then also reading each data text into
// a value, the store's own ranged read through its worker; the query's transforms one by one on
// the events read (flood, merge by app and title, sort by duration) and writing the answer's text
// from the sorted events; and the query without HTTP, also in CPU time. And the export as the
// store writes it, without HTTP.
struct ReadSteps {
  Best sql, parse, store_read, flood, merge, sort, write, query, query_cpu, store_export;
};

void measure_read_steps(const Fixture& f, ReadSteps& steps) {
  using zv::datastore::SqliteConnection;
  auto conn = SqliteConnection::open(f.db_path, SqliteConnection::kOpenReadOnly);
  must(conn.has_value(), "open read-only");
  const char* sql =
      "SELECT id, starttime, endtime, data FROM events WHERE bucketrow = 1 "
      "ORDER BY starttime DESC, endtime ASC, id ASC";
  for (bool parse : {false, true}) {
    auto stmt = conn->prepare(sql);
    must(stmt.has_value(), "prepare read");
    size_t rows = 0, bytes = 0;
    auto start = Clock::now();
    while (true) {
      auto row = stmt->step();
      must(row.has_value(), "step");
      if (!*row) break;
      auto id = stmt->get_int64(0);
      auto s = stmt->get_int64(1);
      auto e = stmt->get_int64(2);
      auto text = stmt->get_text_view(3);
      must(id && s && e && text, "columns");
      bytes += text->size();
      if (parse) {
        auto value = zv::models::parse_json(*text);
        must(value.has_value(), "parse");
        benchmark::DoNotOptimize(value);
      }
      ++rows;
    }
    must(rows == kEvents, "rows");
    benchmark::DoNotOptimize(bytes);
    (parse ? steps.parse : steps.sql).add(seconds_since(start));
  }
  const auto period = *zv::models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-08T00:00:00Z");
  auto start = Clock::now();
  auto events = f.store->get_events(kBucket, period.start, period.end, std::nullopt);
  steps.store_read.add(seconds_since(start));
  must(events.has_value() && events->size() == kEvents, "store read");
  {
    start = Clock::now();
    auto flooded = zv::transform::flood(std::move(*events), zv::models::duration_from_millis(5'000));
    steps.flood.add(seconds_since(start));
    start = Clock::now();
    auto merged = zv::transform::merge_events_by_keys(std::move(flooded), {"app", "title"});
    steps.merge.add(seconds_since(start));
    start = Clock::now();
    auto ordered = zv::transform::sort_by_duration(std::move(merged));
    steps.sort.add(seconds_since(start));
    zv::query::List sorted;
    for (auto& e : ordered) sorted.emplace_back(std::move(e));
    must(sorted.size() == expected_groups(), "steps' groups");
    const zv::query::DataType answer(zv::query::List{zv::query::DataType(std::move(sorted))});
    start = Clock::now();
    std::string text = zv::query::datatype_json_text(answer);
    steps.write.add(seconds_since(start));
    benchmark::DoNotOptimize(text);
  }
  // The export as the store writes it, into a file that keeps nothing: the export without HTTP.
  std::FILE* null_file = std::fopen("/dev/null", "wb");
  must(null_file != nullptr, "open /dev/null");
  start = Clock::now();
  auto exported = f.store->export_buckets(std::nullopt, zv::datastore::ExportFile(null_file));
  steps.store_export.add(seconds_since(start));
  must(exported.has_value(), "export without HTTP");
  double cpu = process_cpu_seconds();
  start = Clock::now();
  auto result = zv::query::evaluate_query(kQuery, period, *f.store);
  steps.query.add(seconds_since(start));
  steps.query_cpu.add(process_cpu_seconds() - cpu);
  must(result.has_value(), "query without HTTP");
}

void BM_DataPath(benchmark::State& state) {
  for (auto _ : state) {
    Fixture f;
    const std::string where = "bucketrow = 1";
    Best raw, query, full_export, import, bare, export_first_byte;
    Best raw_cpu, query_cpu, export_cpu, import_cpu, bare_cpu;
    check_query_answer(f);
    const size_t full_export_bytes = export_bytes(f, "/api/0/export");
    const std::vector<zv::models::Event> events = week_events();
    std::string doc;
    {
      auto client = f.client();
      auto r = client->Get("/api/0/export");
      must(r && r->status == 200, "export for import");
      doc = r->body;
    }
    ReadSteps steps;
    for (int round = 0; round < kRounds; ++round) {
      raw.add(raw_read_seconds(f, where));
      raw_cpu.add(g_last_cpu);
      measure_read_steps(f, steps);
      query.add(query_seconds(f));
      query_cpu.add(g_last_cpu);
      full_export.add(export_seconds(f, "/api/0/export"));
      export_cpu.add(g_last_cpu);
      export_first_byte.add(export_first_byte_seconds(f));
      bare.add(bare_insert_seconds(f, events, round));
      bare_cpu.add(g_last_cpu);
    }
    // (e) before the imports, which add buckets to the full export.
    long export_growth = peak_growth_kib([&] { export_bytes(f, "/api/0/export"); });
    for (int round = 0; round < kRounds; ++round) {
      import.add(
          import_seconds(f, import_document(doc, "imported-" + std::to_string(round)), round));
      import_cpu.add(g_last_cpu);
    }
    // A small bucket, exported on its own: the memory of an export is that of one row.
    {
      zv::models::Bucket small;
      small.id = "small";
      small.type = small.client = small.hostname = "bench";
      must(f.store->create_bucket(small).has_value(), "small bucket");
      std::vector<zv::models::Event> few(events.begin(), events.begin() + 2'000);
      must(f.store->insert_events("small", few).has_value(), "small insert");
      must(f.store->force_commit().has_value(), "small commit");
    }
    long small_growth =
        peak_growth_kib([&] { export_bytes(f, "/api/0/buckets/small/export"); });
    long big_growth =
        peak_growth_kib([&] { export_bytes(f, "/api/0/buckets/imported-0/export"); });

    // (d) heartbeats.
    Best hb_http, hb_unknown, hb_handover;
    double hb_sql = 1e300, hb_json = 1e300;
    for (int round = 0; round < kRounds; ++round) {
      hb_http.add(heartbeat_round_seconds(f, kHeartbeatConnections, false, round));
      hb_unknown.add(heartbeat_round_seconds(f, kHeartbeatConnections, true, round));
      hb_handover.add(handover_round_seconds(f, kHeartbeatConnections));
      hb_sql = std::min(hb_sql, heartbeat_sql_seconds(f, 5'000));
      hb_json = std::min(hb_json, heartbeat_json_seconds(5'000));
    }
    const double hb_count = kHeartbeatConnections * kHeartbeatsPerConnection;

    state.counters["raw_read_ms"] = raw.seconds * 1e3;
    state.counters["query_ms"] = query.seconds * 1e3;
    state.counters["query_ratio"] = query.seconds / raw.seconds;
    state.counters["read_sql_ms"] = steps.sql.seconds * 1e3;
    state.counters["read_sql_parse_ms"] = steps.parse.seconds * 1e3;
    state.counters["read_store_ms"] = steps.store_read.seconds * 1e3;
    state.counters["query_no_http_ms"] = steps.query.seconds * 1e3;
    state.counters["query_flood_ms"] = steps.flood.seconds * 1e3;
    state.counters["query_merge_ms"] = steps.merge.seconds * 1e3;
    state.counters["query_sort_ms"] = steps.sort.seconds * 1e3;
    state.counters["query_write_ms"] = steps.write.seconds * 1e3;
    // The HTTP part of the query: its time through the route less its time without HTTP, as a
    // share of the whole, in wall and in CPU time.
    state.counters["query_http_share"] = (query.seconds - steps.query.seconds) / query.seconds;
    state.counters["query_http_cpu_share"] =
        (query_cpu.seconds - steps.query_cpu.seconds) / query_cpu.seconds;
    state.counters["export_no_http_ms"] = steps.store_export.seconds * 1e3;
    state.counters["export_first_byte_ms"] = export_first_byte.seconds * 1e3;
    state.counters["export_ms"] = full_export.seconds * 1e3;
    state.counters["export_mb"] = static_cast<double>(full_export_bytes) / 1e6;
    state.counters["export_ratio"] = full_export.seconds / raw.seconds;
    state.counters["import_per_s"] = kEvents / import.seconds;
    state.counters["bare_insert_per_s"] = kEvents / bare.seconds;
    state.counters["import_ratio"] = bare.seconds / import.seconds;
    // The same ratios in CPU time: the server's against the shell's, the import's against the
    // bare insert's.
    state.counters["query_cpu_ratio"] = query_cpu.seconds / raw_cpu.seconds;
    state.counters["export_cpu_ratio"] = export_cpu.seconds / raw_cpu.seconds;
    state.counters["import_cpu_ratio"] = bare_cpu.seconds / import_cpu.seconds;
    state.counters["export_peak_growth_mb"] = static_cast<double>(export_growth) / 1024.0;
    state.counters["bucket_export_2k_growth_mb"] = static_cast<double>(small_growth) / 1024.0;
    state.counters["bucket_export_200k_growth_mb"] = static_cast<double>(big_growth) / 1024.0;
    state.counters["hb16_per_s"] = hb_count / hb_http.seconds;
    state.counters["hb16_us"] = hb_http.seconds / hb_count * 1e6;
    state.counters["hb16_http_only_us"] = hb_unknown.seconds / hb_count * 1e6;
    state.counters["hb16_handover_us"] = hb_handover.seconds / hb_count * 1e6;
    state.counters["hb_sql_us"] = hb_sql * 1e6;
    state.counters["hb_json_us"] = hb_json * 1e6;
  }
}
BENCHMARK(BM_DataPath)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
