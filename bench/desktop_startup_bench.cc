// Time from starting zv-desktop --daemon to its first answer on /api/0/info, with an empty store
// and with a store of 1,000,000 events, and its resident and proportional set sizes once idle.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "bench/server_process.h"
#include "datastore/datastore.h"
#include "models/bucket.h"
#include "models/event.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::e2e::Process;
using zv::e2e::TempHome;

// Writes the store straight to its database file, with no server running. With `events` at 0 the
// insert loop never runs, so the "empty" store still holds one bucket.
void fill_store(const TempHome& home, int64_t events) {
  fs::path db = home.data() / "zorvek" / "zv-server-core" / "sqlite.db";
  fs::create_directories(db.parent_path());
  auto store = zv::datastore::new_datastore(db.string(), false).value();
  zv::models::Bucket bucket;
  bucket.id = "bench-window";
  bucket.type = "currentwindow";
  bucket.client = "bench";
  bucket.hostname = "bench-host";
  bucket.created = zv::models::datetime_from_unix_nanos(1'700'000'000'000'000'000);
  if (!store.create_bucket(bucket)) std::abort();
  const int64_t kBatch = 10'000;
  for (int64_t done = 0; done < events; done += kBatch) {
    std::vector<zv::models::Event> batch;
    // The second bound trims the last batch when `events` is not a multiple of 10,000; 1,000,000
    // events make 100 full batches.
    for (int64_t i = done; i < done + kBatch && i < events; ++i) {
      zv::models::Event e;
      e.timestamp =
          zv::models::datetime_from_unix_nanos(1'700'000'000'000'000'000 + i * 1'000'000'000);
      e.duration = zv::models::duration_from_nanos(1'000'000'000);
      // 50 and 997 share no factor, so app and title form 50 × 997 = 49,850 distinct pairs before
      // they repeat.
      e.data = {{"app", "app" + std::to_string(i % 50)}, {"title", "t" + std::to_string(i % 997)}};
      batch.push_back(std::move(e));
    }
    if (!store.insert_events(bucket.id, batch)) std::abort();
  }
  // The file has to be closed before the daemon under test is started on the same home.
  if (!store.close()) std::abort();
}

// The proportional set size: each shared page divided among the processes that map it.
long proportional_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps longer keys such as "Pss_Anon:" from matching; stol skips the padding and
    // stops before "kB".
    if (line.starts_with("Pss:")) return std::stol(line.substr(4));
  }
  return -1;
}

void BM_StartToFirstInfo(benchmark::State& state) {
  TempHome home;
  fill_store(home, state.range(0));
  long rss = 0, pss = 0;
  for (auto _ : state) {
    uint16_t port = zv::e2e::free_port();
    // Taken before the process is created, so the launch itself is part of the measured time.
    auto start = std::chrono::steady_clock::now();
    Process p(zv::e2e::program_path("zv-desktop"), {"--daemon", "--port", std::to_string(port)},
              home.environment(), home.root());
    while (zv::e2e::http_request(port, "GET", "/api/0/info").status != 200) {
      std::this_thread::sleep_for(1ms);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // With manual timing only this value counts; the idle second, the /proc reads and the shutdown
    // stay outside it.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    std::this_thread::sleep_for(1s);
    // Both sizes are overwritten on each pass, so the counters show the last iteration.
    rss = zv::bench::status_kib(p.pid(), "VmRSS");
    pss = proportional_kib(p.pid());
    // Every iteration uses the same home, so this daemon is given up to 30 seconds to exit before
    // the next one opens the store.
    p.signal(SIGTERM);
    p.wait(30s);
  }
  state.counters["idle_rss_MiB"] = static_cast<double>(rss) / 1024.0;
  state.counters["idle_pss_MiB"] = static_cast<double>(pss) / 1024.0;
}
BENCHMARK(BM_StartToFirstInfo)
    ->Arg(0)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
