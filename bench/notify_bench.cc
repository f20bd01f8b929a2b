// What one time-per-category summary of the notification service costs: building the events
// query text (the 13 built-in rules), and one day's query against a real zv-desktop holding a
// busy day of window and AFK events (20,000 window events, about 4 seconds each), with the reply
// folded into the category map. The day's query runs on every check-in, alert pass and score.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "client/canonical_query.h"
#include "models/datetime.h"
#include "notify/category_times.h"
#include "notify/classes.h"
#include "notify/events_query.h"
#include "notify/service_globals.h"
#include "platform/env.h"
#include "tests/harness.h"

namespace {

using namespace std::chrono_literals;
namespace notify = zv::notify;
namespace models = zv::models;

// At one event every 4.3 seconds these span 20,000 × 4.3 = 86,000 seconds, which just fits in a
// day of 86,400; raising the count or the step would push events past the end of the day.
constexpr int kWindowEvents = 20'000;

// Measures string building alone: no server is contacted, so the bucket names need not exist.
void BM_EventsQueryText(benchmark::State& state) {
  zv::client::WindowAfk params;
  params.window_bucket_id = "zv-watcher-window_host";
  params.afk_bucket_id = "zv-watcher-afk_host";
  params.always_active_pattern = "Zoom|Teams";
  params.common.class_rules = notify::default_classes();
  params.common.afk_filter = true;
  params.common.audible_as_active = true;
  for (auto _ : state) {
    auto text = zv::client::canonical_events_query(params);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EventsQueryText);

// Members are initialized in declaration order, and `desktop` reads both `home` and `port`, so
// those two must stay above it. `day` is filled in later by filled_server().
struct Server {
  zv::e2e::TempHome home;
  uint16_t port = zv::e2e::free_port();
  zv::e2e::Process desktop{zv::e2e::program_path("zv-desktop"),
                           {"--daemon", "--port", std::to_string(port)},
                           home.environment(),
                           home.root()};
  models::TimeInterval day;
};

// Integer division accepts any 2xx status; anything else aborts, so a benchmark never runs on a
// partly filled store.
void post(uint16_t port, const std::string& path, const std::string& body) {
  if (zv::e2e::http_request(port, "POST", path, body).status / 100 != 2) std::abort();
}

// The static initializer runs on the first call only, so repeated runs of the benchmark function
// reuse one server and its events instead of seeding again.
Server& filled_server() {
  static Server* server = [] {
    auto* s = new Server;
    if (!zv::e2e::wait_for_http(s->port, "/api/0/info", 20s)) std::abort();
    // This changes the benchmark's own environment; the server was already started with the one
    // from `home`.
    zv::platform::set_env("XDG_CACHE_HOME", s->home.cache().string());
    // The date is fixed, and the interval is kept so that the query covers the same day as the
    // seeded events.
    s->day = notify::service_day(*models::datetime_from_civil(2024, 3, 5, 12));
    post(s->port, "/api/0/buckets/zv-watcher-window_host",
         R"({"client":"b","type":"currentwindow","hostname":"host"})");
    post(s->port, "/api/0/buckets/zv-watcher-afk_host",
         R"({"client":"b","type":"afkstatus","hostname":"host"})");
    const char* apps[] = {"vim", "Firefox", "Slack", "Notes", "Spotify", "Gimp", "Thunderbird"};
    std::string body = "[";
    for (int i = 0; i < kWindowEvents; ++i) {
      if (i) body += ",";
      // Each event lasts 4.0 seconds and the next starts after 4.3, leaving 0.3 second gaps. Seven
      // apps and 300 titles share no factor, giving 2,100 distinct pairs.
      auto t = models::datetime_add(s->day.start, models::duration_from_millis(i * 4'300LL));
      body += R"({"timestamp":")" + models::datetime_to_json_text(t) +
              R"(","duration":4.0,"data":{"app":")" + apps[i % 7] + R"(","title":"title )" +
              std::to_string(i % 300) + R"("}})";
    }
    body += "]";
    post(s->port, "/api/0/buckets/zv-watcher-window_host/events", body);
    std::string afk = "[";
    // One span an hour, each 3,000 seconds long: 50 minutes not-afk, then 10 minutes with no AFK
    // event.
    for (int h = 0; h < 24; ++h) {
      if (h) afk += ",";
      auto t = models::datetime_add(s->day.start, models::duration_from_seconds(h * 3600.0));
      afk += R"({"timestamp":")" + models::datetime_to_json_text(t) +
             R"(","duration":3000,"data":{"status":"not-afk"}})";
    }
    afk += "]";
    post(s->port, "/api/0/buckets/zv-watcher-afk_host/events", afk);
    auto client = notify::ZvClient::create(s->port, "zv-notify-bench");
    // Installs the process-wide client that BM_CategoryDayQuery fetches through zv_client(), so
    // filled_server() has to run before that call.
    if (!client || !notify::set_zv_client(std::move(*client))) std::abort();
    return s;
  }();
  return *server;
}

void BM_CategoryDayQuery(benchmark::State& state) {
  Server& s = filled_server();
  // The statements passed here read `events`, which the text built around them must define first.
  auto text = notify::host_events_query(
      "host", std::nullopt,
      "duration = sum_durations(events);\n"
      "cat_events = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));\n"
      "RETURN = {\"duration\": duration, \"cat_events\": cat_events};");
  if (!text) std::abort();
  for (auto _ : state) {
    auto reply = notify::zv_client()->run_query(*text, {s.day});
    // One period is sent and its result is read with front(), so an empty reply has to be ruled
    // out first.
    if (!reply || reply->empty()) std::abort();
    auto map = notify::fold_category_reply(reply->front());
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_CategoryDayQuery)->Unit(benchmark::kMillisecond);

}  // namespace
