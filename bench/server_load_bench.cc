// Load on the REST server: GET /api/0/info against heartbeats that merge into the bucket's last
// event and heartbeats that each insert a new event, with 1, 16 and 64 keep-alive connections on
// one server in the same run. Each connection is one thread with its own client; the rate is
// requests per second over all connections. Also the memory an export of 1,000,000 events adds
// to the server's peak while it streams.
//
// The database lives in the temporary folder (TMPDIR, else /tmp). Every 101 heartbeats the store
// commits and waits for the disk's flush, so on a slow disk the flush bounds the heartbeat rates;
// TMPDIR=/dev/shm measures the server with the flush taken away.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/datastore.h"
#include "http/router.h"
#include "http/testing/http_client.h"
#include "models/datetime.h"
#include "models/json_forms.h"
#include "server/config.h"
#include "server/endpoints/bucket_routes.h"
#include "server/endpoints/rest_server.h"
#include "server/testing/test_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRequestsPerConnection = 500;

using zv::server::testing::TestServer;

TestServer& load_server() {
  // One server for the whole run. It is never torn down (its threads may still be busy when the
  // process ends), but its folder, with the database, goes at exit.
  static TestServer* s = [] {
    zv::server::testing::TestServerOptions options;
    options.device_id = "bench-device";
    auto* made = new TestServer(std::move(options));
    if (!made->ok()) std::abort();
    static fs::path folder = made->tmp().path();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder, ec);
    });
    return made;
  }();
  return *s;
}

std::unique_ptr<zv::http::testing::HttpClient> client_for(std::uint16_t port) {
  auto c = std::make_unique<zv::http::testing::HttpClient>("127.0.0.1", port);
  c->set_keep_alive(true);
  return c;
}

enum class Kind { kInfo, kPostUnknown, kMergingHeartbeat, kInsertingHeartbeat };

std::atomic<int> bucket_counter{0};

struct RoundResult {
  double seconds = 0;
  int failures = 0;
};

// Runs `connections` threads of kRequestsPerConnection requests; counts failures. Each thread
// first opens its connection and creates its bucket; only the requests are timed, from the moment
// every connection is ready until the last answer.
RoundResult run_round(Kind kind, int connections, std::int64_t round) {
  TestServer& s = load_server();
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&] {
      auto client = client_for(s.port());
      std::string bucket = "bench-" + std::to_string(bucket_counter++);
      if (kind == Kind::kMergingHeartbeat || kind == Kind::kInsertingHeartbeat) {
        auto r =
            client->Post("/api/0/buckets/" + bucket,
                         R"({"type":"bench","client":"bench","hostname":"h"})", "application/json");
        if (!r || r->status != 200) ++failures;
      } else if (!client->Get("/api/0/info")) {  // opens the connection
        ++failures;
      }
      std::string path = "/api/0/buckets/" + bucket + "/heartbeat?pulsetime=60";
      std::vector<std::string> bodies;
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        auto t = zv::models::datetime_from_unix_seconds(1'700'000'000 + round * 100000 + i);
        std::string data = kind == Kind::kMergingHeartbeat
                               ? R"({"app":"editor","title":"same"})"
                               : "{\"app\":\"editor\",\"n\":" + std::to_string(i) + "}";
        bodies.push_back("{\"timestamp\":\"" + zv::models::datetime_to_json_text(*t) +
                         "\",\"duration\":0,\"data\":" + data + "}");
      }
      ++ready;
      while (!go.load()) std::this_thread::yield();
      const int expected = kind == Kind::kPostUnknown ? 404 : 200;
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        zv::http::testing::HttpResult r =
            kind == Kind::kInfo ? client->Get("/api/0/info")
            : kind == Kind::kPostUnknown
                ? client->Post("/api/0/nothing", bodies[i], "application/json")
                : client->Post(path, bodies[i], "application/json");
        if (!r || r->status != expected) ++failures;
      }
    });
  }
  while (ready.load() < connections) std::this_thread::yield();
  auto started = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  return {took.count(), failures.load()};
}

void BM_Load(benchmark::State& state, Kind kind) {
  int connections = static_cast<int>(state.range(0));
  std::int64_t round = 0;
  int failures = 0;
  for (auto _ : state) {
    RoundResult result = run_round(kind, connections, round++);
    state.SetIterationTime(result.seconds);
    failures += result.failures;
  }
  state.SetItemsProcessed(state.iterations() * connections * kRequestsPerConnection);
  state.counters["failures"] = failures;
}

void BM_Info(benchmark::State& state) { BM_Load(state, Kind::kInfo); }
void BM_PostUnknown(benchmark::State& state) { BM_Load(state, Kind::kPostUnknown); }
void BM_HeartbeatMerging(benchmark::State& state) { BM_Load(state, Kind::kMergingHeartbeat); }
void BM_HeartbeatInserting(benchmark::State& state) { BM_Load(state, Kind::kInsertingHeartbeat); }

BENCHMARK(BM_Info)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);
// A small JSON body to a path no route takes: what HTTP alone costs a request with a body.
BENCHMARK(BM_PostUnknown)->Arg(1)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeartbeatMerging)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeartbeatInserting)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same merging heartbeats straight to the store, without HTTP: the store's own ceiling.
void BM_StoreHeartbeatMerging(benchmark::State& state) {
  TestServer& s = load_server();
  int connections = static_cast<int>(state.range(0));
  std::int64_t round = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&] {
        zv::models::Bucket b;
        b.id = "store-" + std::to_string(bucket_counter++);
        b.type = b.client = b.hostname = "bench";
        (void)s.store().create_bucket(b);
        for (int i = 0; i < kRequestsPerConnection; ++i) {
          zv::models::Event e;
          e.timestamp = *zv::models::datetime_from_unix_seconds(1'700'000'000 + round * 100000 + i);
          e.data = {{"app", "editor"}, {"title", "same"}};
          (void)s.store().heartbeat(b.id, std::move(e), 60);
        }
      });
    }
    for (auto& t : threads) t.join();
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * connections * kRequestsPerConnection);
}

BENCHMARK(BM_StoreHeartbeatMerging)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// What the heartbeat route itself adds to one request, without HTTP: reading the body into an
// event and writing the answer.
void BM_HeartbeatBodyReadWrite(benchmark::State& state) {
  std::int64_t i = 0;
  for (auto _ : state) {
    auto t = zv::models::datetime_from_unix_seconds(1'700'000'000 + i++);
    std::string body = "{\"timestamp\":\"" + zv::models::datetime_to_json_text(*t) +
                       "\",\"duration\":0,\"data\":{\"app\":\"editor\",\"title\":\"same\"}}";
    auto event = zv::models::read_event_json(body);
    if (!event) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(zv::models::event_to_json(*event));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeartbeatBodyReadWrite);

// Merging heartbeats through the bucket routes' dispatch, one thread, without HTTP: the store's
// round trip plus the route's own work. Against BM_StoreHeartbeatMerging/1 it shows the route's
// share.
void BM_RouteHeartbeatMerging(benchmark::State& state) {
  TestServer& s = load_server();
  auto server_state = std::make_shared<const zv::server::endpoints::ServerState>(
      zv::server::endpoints::ServerState{s.store(), "bench-device", std::nullopt});
  zv::http::Router router;
  if (!router.mount("/api/0/buckets", zv::server::endpoints::bucket_routes(server_state))) {
    state.SkipWithError("mount failed");
    return;
  }
  zv::models::Bucket b;
  b.id = "route-" + std::to_string(bucket_counter++);
  b.type = b.client = b.hostname = "bench";
  (void)s.store().create_bucket(b);
  std::int64_t i = 0;
  for (auto _ : state) {
    zv::http::Request request;
    request.method = "POST";
    request.set_uri("/api/0/buckets/" + b.id + "/heartbeat?pulsetime=60");
    request.headers.emplace("Content-Type", "application/json");
    auto t = zv::models::datetime_from_unix_seconds(1'700'000'000 + i++);
    request.body = "{\"timestamp\":\"" + zv::models::datetime_to_json_text(*t) +
                   "\",\"duration\":0,\"data\":{\"app\":\"editor\",\"title\":\"same\"}}";
    auto response = router.dispatch(request);
    if (response.status != 200) state.SkipWithError("heartbeat failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RouteHeartbeatMerging)->UseRealTime();

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Fills one bucket with a million events, then downloads the full export, streaming the body
// away; reports how much the process's peak memory grew during the export.
void BM_ExportMillionEvents(benchmark::State& state) {
  TestServer& s = load_server();
  const std::string bucket = "export-million";
  zv::models::Bucket b;
  b.id = bucket;
  b.type = "bench";
  b.client = "bench";
  b.hostname = "h";
  if (!s.store().create_bucket(b)) {
    state.SkipWithError("bucket exists");
    return;
  }
  constexpr int kTotal = 1'000'000;
  constexpr int kBatch = 10'000;
  for (int done = 0; done < kTotal; done += kBatch) {
    std::vector<zv::models::Event> events(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      events[i].timestamp = *zv::models::datetime_from_unix_seconds(1'600'000'000 + done + i);
      events[i].duration = zv::models::duration_from_secs(1);
      events[i].data = {{"app", "editor"}, {"title", "document " + std::to_string(done + i)}};
    }
    if (!s.store().insert_events(bucket, events)) {
      state.SkipWithError("insert failed");
      return;
    }
  }
  (void)s.store().force_commit();
  long before = peak_rss_kib();
  size_t bytes = 0;
  for (auto _ : state) {
    auto client = client_for(s.port());
    client->set_read_timeout(600);
    zv::http::testing::BodyReceiver count = [&](const char*, size_t n) {
      bytes += n;
      return true;
    };
    auto r = client->Get("/api/0/export", count);
    if (!r || r->status != 200) state.SkipWithError("export failed");
  }
  state.counters["export_mb"] = static_cast<double>(bytes) / state.iterations() / 1e6;
  state.counters["peak_growth_mb"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}

BENCHMARK(BM_ExportMillionEvents)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
