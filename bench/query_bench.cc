// The query that groups a week of window events by app and title (read the bucket, flood, merge
// by the two keys, sort by duration) over 600,000 stored events, against reading the same events
// from the store alone, in one run. Both read the same file through the same handle; the
// difference is what the query language adds on top of the read: values, the built-ins and the
// transforms. Times are wall-clock: the read runs on the store's worker thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datastore/datastore.h"
#include "models/datetime.h"
#include "models/timeinterval.h"
#include "query/datatype.h"
#include "query/query.h"
#include "testing/temp_dir.h"

namespace {

using zv::datastore::Datastore;
using zv::datastore::DatastoreMethod;

constexpr int kEvents = 600'000;
constexpr const char* kBucket = "window_bench";

const char* kQuery =
    "events = flood(query_bucket(\"window_bench\"));\n"
    "events = merge_events_by_keys(events, [\"app\", \"title\"]);\n"
    "RETURN = sort_by_duration(events);\n";

void must(bool ok) {
  if (!ok) std::abort();
}

// A week of events about one second apart over 20 applications and 400 titles.
Datastore& filled_store() {
  static zv::testing::TempDir dir("zv-bench-");
  static Datastore* store = [] {
    auto* s = new Datastore(
        Datastore::open_with_method(DatastoreMethod::File(dir.file("q.db")), false).value());
    zv::models::Bucket bucket;
    bucket.id = kBucket;
    bucket.type = "currentwindow";
    bucket.client = "bench";
    bucket.hostname = "host";
    must(s->create_bucket(bucket).has_value());
    const zv::models::DateTime start = *zv::models::datetime_from_civil(2024, 1, 1);
    std::vector<zv::models::Event> batch;
    for (int i = 0; i < kEvents; ++i) {
      zv::models::Event e;
      e.timestamp = zv::models::datetime_add(start, zv::models::duration_from_millis(i * 1'008LL));
      e.duration = zv::models::duration_from_millis(1'000);
      int app = (i / 7) % 20;
      e.data = {{"app", "app" + std::to_string(app)},
                {"title", "title " + std::to_string(app * 20 + (i / 140) % 20)}};
      batch.push_back(std::move(e));
      if (batch.size() == 10'000) {
        must(s->insert_events(kBucket, batch).has_value());
        batch.clear();
      }
    }
    must(s->force_commit().has_value());
    return s;
  }();
  return *store;
}

zv::models::TimeInterval week() {
  return *zv::models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-08T00:00:00Z");
}

void BM_ReadAlone(benchmark::State& state) {
  Datastore& store = filled_store();
  const auto period = week();
  for (auto _ : state) {
    auto events = store.get_events(kBucket, period.start, period.end, std::nullopt);
    must(events.has_value() && events->size() == kEvents);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_ReadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_GroupByAppAndTitle(benchmark::State& state) {
  Datastore& store = filled_store();
  const auto period = week();
  for (auto _ : state) {
    auto result = zv::query::evaluate_query(kQuery, period, store);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      std::abort();
    }
    const auto* groups = result->get_if<zv::query::List>();
    must(groups != nullptr && groups->size() == 400);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GroupByAppAndTitle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
