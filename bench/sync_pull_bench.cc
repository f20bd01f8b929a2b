// One sync pull of N events from a peer's database file into an empty device, a real zv-desktop
// --daemon, against POST /api/0/import of the same events into the same server under another
// bucket id, in the same run. The pull runs in a process of its own (this program started again
// with --pull), so its peak resident memory is its own: reported as pull_peak_MB, for 200,000 and
// 1,000,000 events to show that it does not grow with the number of events. Then a second pull
// with nothing new, whose whole seven-day window is read again (200,000 events lie within one
// week): idle_peak_MB and idle_s, with idle_to_pull_memory its peak over the first pull's. Rates
// are events per second of wall time; pull_to_import is the pull's rate over the import's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/zv_client.h"
#include "datastore/datastore.h"
#include "models/json.h"
#include "models/json_forms.h"
#include "platform/env.h"
#include "platform/process.h"
#include "sync/sync_pass.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChunk = 10'000;

zv::models::Event event_number(int i) {
  zv::models::Event e;
  e.timestamp = zv::models::datetime_from_unix_nanos((1'700'000'000LL + 3LL * i) * 1'000'000'000);
  e.duration = zv::models::duration_from_secs(2);
  e.data = {{"app", i % 7 == 0 ? "editor" : "browser"}, {"title", "page " + std::to_string(i)}};
  return e;
}

zv::models::Bucket bench_bucket() {
  zv::models::Bucket b;
  b.id = "window";
  b.type = "currentwindow";
  b.client = "zv-bench";
  b.hostname = "peer";
  b.created = zv::models::datetime_from_civil(2024, 1, 1);
  return b;
}

struct Daemon {
  zv::e2e::TempHome home;
  std::uint16_t port = zv::e2e::free_port();
  zv::e2e::Process process{zv::e2e::program_path("zv-desktop"),
                           {"--daemon", "--port", std::to_string(port)},
                           home.environment(),
                           home.root()};
  Daemon() {
    if (!zv::e2e::wait_for_http(port, "/api/0/info", 30s)) std::abort();
  }
};

int run_pull(std::uint16_t port, const char* sync_dir) {
  auto client = zv::client::ZvClient::create("127.0.0.1", port, "zv-sync", std::nullopt);
  if (!client) return 3;
  if (!std::freopen("/dev/null", "w", stdout)) return 4;
  zv::sync::SyncSpec plan;
  plan.path = sync_dir;
  auto report = zv::sync::sync_run(*client, plan, zv::sync::SyncMode::Pull, {});
  return report ? 0 : 1;
}

void BM_PullAgainstImport(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Daemon pulled;
    Daemon& imported = pulled;
    const fs::path sync_dir = pulled.home.root() / "sync";
    const fs::path peer = sync_dir / "peer-device" / "test.db";
    fs::create_directories(peer.parent_path());
    {
      auto store = zv::datastore::new_datastore(peer.string(), false).value();
      (void)store.create_bucket(bench_bucket());
      for (int at = 0; at < n; at += kChunk) {
        std::vector<zv::models::Event> chunk;
        for (int i = at; i < std::min(n, at + kChunk); ++i) chunk.push_back(event_number(i));
        if (!store.insert_events("window", chunk)) std::abort();
      }
      (void)store.close();
      for (int i = 0; i < 500 && fs::exists(peer.string() + "-wal"); ++i) {
        std::this_thread::sleep_for(10ms);
      }
    }
    // A peer's file written a moment ago is read once it has been left alone for a second; the
    // pull is timed from then.
    std::this_thread::sleep_for(1100ms);

    // The pull, in a process of its own; then the same pull again, with nothing new.
    zv::platform::set_env("XDG_CACHE_HOME", pulled.home.cache().string());
    const std::string port_text = std::to_string(pulled.port);
    struct Pull {
      double seconds = 0;
      double peak_mb = 0;
    };
    auto pull_once = [&]() -> std::optional<Pull> {
      const auto start = Clock::now();
      auto child = zv::platform::ChildProcess::spawn(
          {"/proc/self/exe", {"--pull", port_text, sync_dir.string()}});
      if (!child) {
        state.SkipWithError(("the pull did not start: " + child.error().message()).c_str());
        return std::nullopt;
      }
      const int status = (*child)->wait();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (status != 0) {
        state.SkipWithError("the pull failed");
        return std::nullopt;
      }
      auto count = zv::e2e::http_request(pulled.port, "GET",
                                         "/api/0/buckets/window-synced-from-peer/events/count");
      if (count.body != std::to_string(n)) {
        state.SkipWithError(("pulled " + count.body + " events").c_str());
        return std::nullopt;
      }
      return Pull{seconds, static_cast<double>((*child)->peak_resident_kib()) / 1024.0};
    };
    auto first = pull_once();
    if (!first) return;
    auto idle = pull_once();
    if (!idle) return;
    const double pull_seconds = first->seconds;

    // The import of the same events.
    std::string body = R"({"buckets":{"window-imported":)";
    {
      zv::models::Bucket b = bench_bucket();
      b.id = "window-imported";
      std::vector<zv::models::Event> events;
      events.reserve(n);
      for (int i = 0; i < n; ++i) events.push_back(event_number(i));
      b.events = zv::models::TryVec::from_events(std::move(events));
      zv::models::write_bucket_json(body, b);
    }
    body += "}}";
    const auto import_start = Clock::now();
    auto answer = zv::e2e::http_request(imported.port, "POST", "/api/0/import", body);
    const double import_seconds =
        std::chrono::duration<double>(Clock::now() - import_start).count();
    if (answer.status != 200) {
      state.SkipWithError(("import answered " + std::to_string(answer.status)).c_str());
      return;
    }
    state.SetIterationTime(pull_seconds);
    state.counters["pull_events_per_s"] = n / pull_seconds;
    state.counters["import_events_per_s"] = n / import_seconds;
    state.counters["pull_to_import"] = import_seconds / pull_seconds;
    state.counters["pull_peak_MB"] = first->peak_mb;
    state.counters["idle_peak_MB"] = idle->peak_mb;
    state.counters["idle_s"] = idle->seconds;
    state.counters["idle_to_pull_memory"] = idle->peak_mb / first->peak_mb;
  }
}
BENCHMARK(BM_PullAgainstImport)
    ->Arg(200'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--pull") == 0) {
    return run_pull(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
