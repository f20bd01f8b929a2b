// Heartbeats through the store's handle from 16 threads at once, against the same heartbeats on a
// bare connection in one thread, in one run. Each thread owns a bucket and sends pairs of
// heartbeats: the first of a pair has new data (a new event), the second continues it (a merge).
// The bare side makes the same SQL-layer calls with the worker's pragmas (WAL, synchronous FULL)
// and its commit policy (a commit once more than 100 events are uncommitted), so the difference
// is the channel round trip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datastore/datastore.h"
#include "datastore/datastore_instance.h"
#include "datastore/sqlite.h"
#include "testing/temp_dir.h"

namespace {

using zv::datastore::Datastore;
using zv::datastore::DatastoreInstance;
using zv::datastore::DatastoreMethod;
using zv::datastore::LastHeartbeatCache;
using zv::datastore::SqliteConnection;

constexpr int kThreads = 16;
constexpr int kHeartbeatsPerThread = 2000;
constexpr double kPulsetime = 2.0;

void must(bool ok) {
  if (!ok) std::abort();
}

// A file in a fresh folder, which goes when the program ends.
std::string fresh_path(const std::string& name) {
  static std::deque<zv::testing::TempDir> dirs;
  return dirs.emplace_back("zv-bench-").file(name);
}

zv::models::Bucket make_bucket(int thread) {
  zv::models::Bucket b;
  b.id = "bench-" + std::to_string(thread);
  b.type = "currentwindow";
  b.client = "bench";
  b.hostname = "host";
  return b;
}

// Heartbeat i of a bucket: pairs share their data, so every second one merges.
zv::models::Event make_heartbeat(int i) {
  static const zv::models::DateTime start = *zv::models::datetime_from_civil(2024, 1, 1);
  zv::models::Event e;
  e.timestamp = zv::models::datetime_add(start, zv::models::duration_from_secs(i));
  e.data = {{"app", "editor"}, {"title", "file " + std::to_string(i / 2)}};
  return e;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Heartbeats per second through one shared handle.
double run_handle() {
  const std::string path = fresh_path("handle.db");
  Datastore store = Datastore::open_with_method(DatastoreMethod::File(path), false).value();
  for (int t = 0; t < kThreads; ++t) must(store.create_bucket(make_bucket(t)).has_value());
  std::vector<std::vector<zv::models::Event>> heartbeats(kThreads);
  for (auto& list : heartbeats) {
    for (int i = 0; i < kHeartbeatsPerThread; ++i) list.push_back(make_heartbeat(i));
  }
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &heartbeats, t] {
      const std::string bucket = make_bucket(t).id;
      for (auto& heartbeat : heartbeats[t]) {
        must(store.heartbeat(bucket, std::move(heartbeat), kPulsetime).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double rate = kThreads * kHeartbeatsPerThread / seconds_since(t0);
  must(store.close().has_value());
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  return rate;
}

// Heartbeats per second with the same calls on a bare connection, round-robin over the buckets.
double run_bare() {
  const std::string path = fresh_path("bare.db");
  auto conn = SqliteConnection::open(path, SqliteConnection::kOpenReadWrite |
                                               SqliteConnection::kOpenCreate |
                                               SqliteConnection::kOpenNoMutex);
  must(conn.has_value());
  must(conn->execute("PRAGMA journal_mode = WAL").has_value());
  must(conn->execute("PRAGMA synchronous = FULL").has_value());
  auto instance = DatastoreInstance::create(*conn, true);
  must(instance.has_value());
  for (int t = 0; t < kThreads; ++t) {
    must(instance->create_bucket(*conn, make_bucket(t)).has_value());
  }
  std::vector<std::string> buckets;
  for (int t = 0; t < kThreads; ++t) buckets.push_back(make_bucket(t).id);
  std::vector<zv::models::Event> heartbeats;
  for (int i = 0; i < kHeartbeatsPerThread; ++i) heartbeats.push_back(make_heartbeat(i));
  LastHeartbeatCache cache;
  auto t0 = std::chrono::steady_clock::now();
  must(conn->execute("BEGIN IMMEDIATE").has_value());
  int uncommitted = 0;
  for (int i = 0; i < kHeartbeatsPerThread; ++i) {
    for (int t = 0; t < kThreads; ++t) {
      must(instance->heartbeat(*conn, buckets[t], heartbeats[i], kPulsetime, cache).has_value());
      if (++uncommitted > 100) {
        must(conn->execute("COMMIT").has_value());
        must(conn->execute("BEGIN IMMEDIATE").has_value());
        uncommitted = 0;
      }
    }
  }
  must(conn->execute("COMMIT").has_value());
  const double rate = kThreads * kHeartbeatsPerThread / seconds_since(t0);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  return rate;
}

void BM_HeartbeatsThroughHandle(benchmark::State& state) {
  double bare = 0;
  double handle = 0;
  // The machine may be shared: each side runs three times, alternating, and keeps its best rate.
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bare = std::max(bare, run_bare());
      handle = std::max(handle, run_handle());
    }
  }
  state.counters["bare_heartbeats_per_s"] = bare;
  state.counters["handle_heartbeats_per_s"] = handle;
  state.counters["ratio"] = handle / bare;
}
BENCHMARK(BM_HeartbeatsThroughHandle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
