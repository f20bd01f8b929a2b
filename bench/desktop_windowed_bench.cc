// zv-desktop windowed, on a display and a session bus of the benchmark's own: the time from the
// start to the tray's menu being readable on the bus, and the resident memory of the whole
// process tree (the program and its web processes) once the main window shows the dashboard.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui_session.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::e2e::Process;
using zv::e2e::TempHome;

zv::e2e::GuiSession* g_session = nullptr;

struct TreeMemory {
  long rss_kib = 0;  // each process's resident set, added up (shared pages counted in each)
  long pss_kib = 0;  // each page divided among the processes that share it
};

long rollup_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

// The memory of `root` and all its descendants.
TreeMemory tree_memory(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
      if (line.starts_with("VmRSS:")) rss[pid] = std::atol(line.c_str() + 6);
    }
  }
  closedir(proc);
  TreeMemory total;
  for (const auto& [pid, kib] : rss) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total.rss_kib += kib;
        total.pss_kib += rollup_kib(pid, "Pss:");
        break;
      }
    }
  }
  return total;
}

// One mode's start, five times: the time to its tray menu on the bus (and, windowed, to the
// dashboard loaded in the main window), and the most memory of its process tree once idle.
void start_to_tray_menu(benchmark::State& state, std::vector<std::string> mode_args,
                        bool dashboard) {
  TreeMemory most;
  double to_dashboard = 0;
  for (auto _ : state) {
    TempHome home;
    g_session->reset_items();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args = mode_args;
    args.insert(args.end(), {"--port", std::to_string(zv::e2e::free_port())});
    Process desktop(zv::e2e::program_path("zv-desktop"), args,
                    home.environment({{"PATH", "/usr/bin:/bin"}}), home.root());
    auto menu = g_session->tray_menu(30s);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!menu) {
      state.SkipWithError("no tray menu");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    // The first run shows the main window on the dashboard.
    if (dashboard) {
      if (!zv::e2e::wait_for_file_text(zv::e2e::desktop_log(home), "Loaded page in window main",
                                       30s)) {
        state.SkipWithError("the dashboard did not load");
        break;
      }
      to_dashboard += std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    }
    std::this_thread::sleep_for(1s);
    TreeMemory now = tree_memory(desktop.pid());
    most.rss_kib = std::max(most.rss_kib, now.rss_kib);
    most.pss_kib = std::max(most.pss_kib, now.pss_kib);
    desktop.signal(SIGTERM);
    desktop.wait(30s);
  }
  state.counters["tree_rss_MiB"] = static_cast<double>(most.rss_kib) / 1024.0;
  state.counters["tree_pss_MiB"] = static_cast<double>(most.pss_kib) / 1024.0;
  if (dashboard && state.iterations() > 0) {
    state.counters["to_dashboard_ms"] = to_dashboard / static_cast<double>(state.iterations());
  }
}

void BM_WindowedStartToTrayMenu(benchmark::State& state) { start_to_tray_menu(state, {}, true); }
BENCHMARK(BM_WindowedStartToTrayMenu)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Mini mode: the time from the start to its tray menu on the bus, and its memory once idle.
void BM_MiniStartToTrayMenu(benchmark::State& state) {
  start_to_tray_menu(state, {"--mini"}, false);
}
BENCHMARK(BM_MiniStartToTrayMenu)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  zv::e2e::ensure_private_session_bus(argc, argv);
  zv::e2e::GuiSession session;
  g_session = &session;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
