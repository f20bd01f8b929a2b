// The memory a query that would outgrow the budget takes from the real zv-desktop before it is
// refused: a short query that doubles a list until it passes the 512 MiB budget, alone and four
// at once, and the resident size once they are done. Figures are the server's own, read from
// /proc: the growth of its peak resident size over its size before (peak_growth_mib, and its
// ratio to the budget, peak_over_budget) and its resident size afterwards against before
// (resident_after_mib, 15 seconds after). One iteration each: the figures are sizes, not times.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/server_process.h"
#include "query/memory_budget.h"
#include "tests/harness.h"

namespace {

using namespace std::chrono_literals;
using zv::e2e::Desktop;
using zv::e2e::http_request;
using zv::e2e::TempHome;

std::string doubling_query() {
  std::string text = "a = [1, 2, 3, 4, 5, 6, 7, 8];";
  for (int i = 0; i < 30; ++i) text += " a = a + a;";
  text += " RETURN = a;";
  return R"({"timeperiods":["2026-01-01T00:00:00Z/2026-01-02T00:00:00Z"],"query":[")" + text +
         R"("]})";
}

void run_bombs(benchmark::State& state) {
  const int at_once = static_cast<int>(state.range(0));
  TempHome home;
  Desktop d(home, {"--daemon"});
  if (!d.ready()) {
    state.SkipWithError("zv-desktop did not start");
    return;
  }
  const pid_t pid = d.process->pid();
  const std::string body = doubling_query();
  // One small query first, so that the threads and pools a query needs exist before the count.
  http_request(d.port, "POST", "/api/0/query/",
               R"({"timeperiods":["2026-01-01T00:00:00Z/2026-01-02T00:00:00Z"],)"
               R"("query":["RETURN = 1;"]})");
  std::this_thread::sleep_for(200ms);
  const long before = zv::bench::status_kib(pid, "VmRSS");
  int refused = 0;
  for (auto _ : state) {
    zv::bench::reset_peak(pid);
    std::vector<std::thread> clients;
    std::vector<int> statuses(at_once);
    for (int i = 0; i < at_once; ++i) {
      clients.emplace_back(
          [&, i] { statuses[i] = http_request(d.port, "POST", "/api/0/query/", body).status; });
    }
    for (auto& c : clients) c.join();
    for (int s : statuses) refused += s == 400;
  }
  // The server's allocator hands freed pages back over about ten seconds after their use.
  std::this_thread::sleep_for(15s);
  const long peak = zv::bench::status_kib(pid, "VmHWM");
  const long after = zv::bench::status_kib(pid, "VmRSS");
  const double budget_mib = static_cast<double>(zv::query::kQueryMemoryBudget >> 20);
  state.counters["refused"] = refused;
  state.counters["rss_before_mib"] = before / 1024.0;
  state.counters["peak_growth_mib"] = (peak - before) / 1024.0;
  state.counters["peak_over_budget"] = (peak - before) / 1024.0 / budget_mib;
  state.counters["resident_after_mib"] = after / 1024.0;
  state.counters["resident_after_growth_mib"] = (after - before) / 1024.0;
  d.stop();
}

BENCHMARK(run_bombs)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
