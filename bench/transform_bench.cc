// Throughput of the heaviest event transforms: categorize against a realistic rule list, and
// flood and merge by keys over a million events. Items per second are events per second. Beside
// them the two per-character text paths events go through: the URL parser (split_url) and the
// JSON text writer, over ASCII and non-ASCII texts; items per second are texts per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "models/datetime.h"
#include "models/duration.h"
#include "models/event.h"
#include "models/json.h"
#include "transform/classify.h"
#include "transform/flood.h"
#include "transform/merge.h"
#include "transform/url/url.h"

namespace {

using zv::models::Event;
using zv::models::Json;

// `count` events one second apart, lasting 1 s, cycling through `distinct` data values.
std::vector<Event> make_events(std::size_t count, std::size_t distinct) {
  std::vector<Event> events;
  events.reserve(count);
  zv::models::DateTime start = *zv::models::datetime_from_civil(2024, 1, 1);
  for (std::size_t i = 0; i < count; ++i) {
    Event e;
    e.timestamp =
        zv::models::datetime_add(start, zv::models::duration_from_secs(static_cast<int64_t>(i)));
    e.duration = zv::models::duration_from_secs(1);
    // The data repeats in a fixed cycle. With 1,000 distinct values, event 1,041 gets v = 41,
    // hence app1 and title number 41. At most 40 app names occur, and while distinct is above one,
    // no two neighbouring events carry equal data.
    std::size_t v = i % distinct;
    e.data = Json{{"app", "app" + std::to_string(v % 40)},
                  {"title", "Window title number " + std::to_string(v) + " - Editor"}};
    events.push_back(std::move(e));
  }
  return events;
}

// The patterns aim at the texts of make_events. Rule 1 is "number 7\b|app1$", where \b keeps
// number 7 from matching number 70 and $ keeps app1 from matching app10. From rule 40 on, the app
// half finds nothing, as the names stop at app39, and the title half alone can match.
std::vector<zv::transform::CategoryRule> make_rules(std::size_t count) {
  std::vector<zv::transform::CategoryRule> rules;
  for (std::size_t i = 0; i < count; ++i) {
    std::string pattern = "number " + std::to_string(i * 7) + "\\b|app" + std::to_string(i) + "$";
    auto rule = zv::transform::classify_rule_new(pattern, i % 2 == 0, std::nullopt);
    // A pattern that classify_rule_new rejects is left out, so the list can be shorter than count.
    if (!rule) continue;
    // Five top names are shared among the rules while the second name is unique to each; rules 0,
    // 3, 6 and so on also carry their index as the optional number.
    rules.push_back({{"Category" + std::to_string(i % 5), "Sub" + std::to_string(i)},
                     *rule,
                     i % 3 == 0 ? std::optional<int64_t>(static_cast<int64_t>(i)) : std::nullopt});
  }
  return rules;
}

void BM_Categorize(benchmark::State& state) {
  const std::vector<Event> events = make_events(100'000, 1'000);
  const auto rules = make_rules(50);
  for (auto _ : state) {
    state.PauseTiming();
    // The transform consumes its input by move, so each pass needs a fresh copy, made while the
    // clock is stopped. The copy is destroyed after ResumeTiming, so releasing what is left of it
    // is timed.
    std::vector<Event> input = events;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zv::transform::categorize(std::move(input), rules));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_Categorize)->Unit(benchmark::kMillisecond);

void BM_Flood(benchmark::State& state) {
  std::vector<Event> events = make_events(1'000'000, 1'000);
  // Alternate gaps so that merges and splits both happen.
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Event 0 now covers 0 to 0.4 s while event 1 starts at 1 s, a gap of 600 ms, well under the 5
    // s passed to flood. Events not divisible by three still touch their successor.
    if (i % 3 == 0) events[i].duration = zv::models::duration_from_millis(400);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Event> input = events;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        zv::transform::flood(std::move(input), zv::models::duration_from_secs(5)));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_Flood)->Unit(benchmark::kMillisecond);

void BM_MergeEventsByKeys(benchmark::State& state) {
  const std::vector<Event> events = make_events(1'000'000, 1'000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Event> input = events;
    state.ResumeTiming();
    // Grouping by app alone gives 40 keys for the million events, 25,000 events to a key, though
    // their titles differ.
    benchmark::DoNotOptimize(zv::transform::merge_events_by_keys(std::move(input), {"app"}));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
BENCHMARK(BM_MergeEventsByKeys)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

std::vector<std::string> make_urls(std::size_t count) {
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < count; ++i) {
    // Odd entries hold raw UTF-8 bytes in query and fragment, even ones are pure ASCII. A hex
    // escape swallows any hex digits that follow it, so text starting with a to f or a digit right
    // after one needs a split literal.
    urls.push_back(i % 2 ? "https://example.com/search/page-" + std::to_string(i) +
                               "?q=caf\xc3\xa9+cr\xc3\xa8me&lang=fr#r\xc3\xa9sultats"
                         : "https://docs.example.org/guide/chapter-" + std::to_string(i) +
                               "/section.html?x=1&y=2#top");
  }
  return urls;
}

void BM_ParseUrl(benchmark::State& state) {
  const std::vector<std::string> urls = make_urls(1000);
  for (auto _ : state) {
    for (const std::string& url : urls)
      benchmark::DoNotOptimize(zv::transform::url::parse_url(url));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}
BENCHMARK(BM_ParseUrl)->Unit(benchmark::kMicrosecond);

void BM_WriteJsonText(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 1000; ++i) {
    // The odd texts mix two-, three- and four-byte UTF-8 sequences with ASCII; the even ones are
    // plain ASCII.
    texts.push_back(i % 2 ? "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 \xe6\x96\x87\xe6\x9b\xb8 " +
                                std::to_string(i) + ".docx - \xf0\x9f\x93\x84 Editor"
                          : "Window title number " + std::to_string(i) + " - Editor");
  }
  std::string out;
  for (auto _ : state) {
    // One buffer serves all passes: emptying it normally keeps its capacity, so later passes
    // measure writing more than allocation.
    out.clear();
    for (const std::string& text : texts) zv::models::write_json_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_WriteJsonText)->Unit(benchmark::kMicrosecond);

}  // namespace
