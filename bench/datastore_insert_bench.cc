// Inserting 1,000,000 events through the store's SQL layer in transactions of 100 events,
// against a bare prepared-statement insert of the same rows into the same schema, in one run;
// and through the layer once an event holds the largest id, when fresh ids are the free ones
// below it.
// Both write to a fresh file in WAL mode with synchronous off, so the comparison measures the
// layer's own work rather than the disk.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"
#include "datastore/time_encoding.h"
#include "models/json.h"
#include "testing/temp_dir.h"

namespace {

using zv::datastore::DatastoreInstance;
using zv::datastore::SqliteConnection;

constexpr int kEvents = 1'000'000;
constexpr int kBatch = 100;

std::vector<zv::models::Event> make_events() {
  std::vector<zv::models::Event> events;
  events.reserve(kEvents);
  const zv::models::DateTime start = *zv::models::datetime_from_civil(2024, 1, 1);
  for (int i = 0; i < kEvents; ++i) {
    zv::models::Event e;
    e.timestamp = zv::models::datetime_add(start, zv::models::duration_from_millis(i * 1000LL));
    e.duration = zv::models::duration_from_millis(900);
    e.data = {{"app", "editor"}, {"title", "file " + std::to_string(i % 500)}};
    events.push_back(std::move(e));
  }
  return events;
}

// A file in a fresh folder, which goes when the program ends.
std::string fresh_path(const std::string& name) {
  static std::deque<zv::testing::TempDir> dirs;
  return dirs.emplace_back("zv-bench-").file(name);
}

SqliteConnection open_store_file(const std::string& path) {
  auto conn = SqliteConnection::open(path, SqliteConnection::kOpenReadWrite |
                                               SqliteConnection::kOpenCreate |
                                               SqliteConnection::kOpenNoMutex);
  if (!conn) std::abort();
  if (!conn->execute("PRAGMA journal_mode = WAL") || !conn->execute("PRAGMA synchronous = OFF")) {
    std::abort();
  }
  return std::move(*conn);
}

void must(bool ok) {
  if (!ok) std::abort();
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Events per second by the wall clock and by the processor time the run used. On a loaded
// machine the wall clock also counts the time other programs held the processor; the processor
// time counts only this program's own work (its system calls included).
struct Rates {
  double wall = 0;
  double cpu = 0;
};

class Stopwatch {
 public:
  Stopwatch() : wall0_(std::chrono::steady_clock::now()), cpu0_(cpu_seconds()) {}
  Rates rates(int events) const {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    return {events / wall, events / (cpu_seconds() - cpu0_)};
  }

 private:
  std::chrono::steady_clock::time_point wall0_;
  double cpu0_;
};

void keep_best(Rates& best, Rates run) {
  best.wall = std::max(best.wall, run.wall);
  best.cpu = std::max(best.cpu, run.cpu);
}

// Events per second through DatastoreInstance::insert_events; with `top_taken`, after an event
// was stored under the largest id.
Rates run_instance(const std::vector<zv::models::Event>& events, bool top_taken) {
  std::string path = fresh_path("instance.db");
  SqliteConnection conn = open_store_file(path);
  auto instance = DatastoreInstance::create(conn, true);
  must(instance.has_value());
  zv::models::Bucket bucket;
  bucket.id = "bench";
  bucket.type = "currentwindow";
  bucket.client = "bench";
  bucket.hostname = "host";
  must(instance->create_bucket(conn, bucket).has_value());
  if (top_taken) {
    zv::models::Event top = events.front();
    top.id = zv::models::kMaxEventId;
    must(instance->insert_events(conn, "bench", {top}).has_value());
  }
  // The worker receives each request's events by value; they are made before the clock starts.
  std::vector<std::vector<zv::models::Event>> batches;
  for (int i = 0; i < kEvents; i += kBatch) {
    batches.emplace_back(events.begin() + i, events.begin() + i + kBatch);
  }
  // The stored events come back to the caller, who frees them after the clock stops, as they
  // were made before it started.
  std::vector<std::vector<zv::models::Event>> stored;
  stored.reserve(batches.size());
  Stopwatch watch;
  for (auto& batch : batches) {
    must(conn.execute("BEGIN IMMEDIATE").has_value());
    auto done = instance->insert_events(conn, "bench", std::move(batch));
    must(done.has_value());
    stored.push_back(std::move(*done));
    must(conn.execute("COMMIT").has_value());
  }
  Rates rate = watch.rates(kEvents);
  stored.clear();
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  return rate;
}

// Events per second through one prepared statement with the rows' values made ahead: the plain
// INSERT (what the layer runs for events without an id), or the INSERT OR REPLACE it keeps for
// events that carry one.
Rates run_bare(const std::vector<zv::models::Event>& events, bool or_replace) {
  struct RowValues {
    int64_t start, end;
    std::string data;
  };
  std::vector<RowValues> rows;
  rows.reserve(events.size());
  for (const auto& e : events) {
    int64_t start = *zv::datastore::datetime_to_nanos(e.timestamp);
    rows.push_back({start, start + *zv::models::duration_nanos(e.duration),
                    zv::models::json_to_string(e.data)});
  }
  std::string path = fresh_path("bare.db");
  SqliteConnection conn = open_store_file(path);
  must(DatastoreInstance::create(conn, true).has_value());
  must(conn.execute("INSERT INTO buckets (name, type, client, hostname, created) VALUES "
                    "('bench', 'currentwindow', 'bench', 'host', '2024-01-01 00:00:00+00:00')")
           .has_value());
  const int64_t bid = conn.last_insert_rowid();
  Stopwatch watch;
  for (int i = 0; i < kEvents; i += kBatch) {
    must(conn.execute("BEGIN IMMEDIATE").has_value());
    auto stmt = conn.prepare_cached(
        or_replace ? "INSERT OR REPLACE INTO events(bucketrow, id, starttime, endtime, data)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5)"
                   : "INSERT INTO events(bucketrow, id, starttime, endtime, data)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    must(stmt.has_value());
    for (int k = i; k < i + kBatch; ++k) {
      must(stmt->bind(1, bid).has_value() && stmt->bind_null(2).has_value() &&
           stmt->bind(3, rows[k].start).has_value() && stmt->bind(4, rows[k].end).has_value() &&
           stmt->bind_borrowed(5, rows[k].data).has_value());
      must(stmt->execute().has_value());
    }
    must(conn.execute("COMMIT").has_value());
  }
  Rates rate = watch.rates(kEvents);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  return rate;
}

void BM_InsertMillionEvents(benchmark::State& state) {
  const std::vector<zv::models::Event> events = make_events();
  Rates bare;
  Rates bare_replace;
  Rates layer;
  Rates layer_top_taken;
  // The machine may be shared: each side runs five times and keeps its best rates. The order
  // turns each round, so no side always runs first or last.
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      for (int turn = 0; turn < 4; ++turn) {
        switch ((round + turn) % 4) {
          case 0:
            keep_best(bare, run_bare(events, false));
            break;
          case 1:
            keep_best(bare_replace, run_bare(events, true));
            break;
          case 2:
            keep_best(layer, run_instance(events, false));
            break;
          default:
            keep_best(layer_top_taken, run_instance(events, true));
            break;
        }
      }
    }
  }
  state.counters["bare_insert_per_s"] = bare.wall;
  state.counters["bare_insert_or_replace_per_s"] = bare_replace.wall;
  state.counters["instance_per_s"] = layer.wall;
  state.counters["instance_top_taken_per_s"] = layer_top_taken.wall;
  state.counters["ratio_to_insert"] = layer.wall / bare.wall;
  state.counters["ratio_to_insert_or_replace"] = layer.wall / bare_replace.wall;
  state.counters["cpu_bare_insert_per_s"] = bare.cpu;
  state.counters["cpu_instance_per_s"] = layer.cpu;
  state.counters["cpu_instance_top_taken_per_s"] = layer_top_taken.cpu;
  state.counters["cpu_ratio_to_insert"] = layer.cpu / bare.cpu;
  state.counters["cpu_ratio_to_insert_or_replace"] = layer.cpu / bare_replace.cpu;
}
BENCHMARK(BM_InsertMillionEvents)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
