/*
 * Joins two event lists into non-overlapping spans with one sweep. Both lists are copied into one,
 * sorted by start, and each event then either extends the last span of the result or opens a new
 * one.
 */
#include "transform/period_union.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "models/timeinterval.h"
#include "transform/sort.h"

namespace zv::transform {

std::vector<models::Event> period_union(const std::vector<models::Event>& a,
                                        const std::vector<models::Event>& b) {
  std::vector<models::Event> work;
  work.reserve(a.size() + b.size());
  // The first list goes in first, and the sort is stable, so on equal starts its event leads the
  // run and gives the id.
  work.insert(work.end(), a.begin(), a.end());
  work.insert(work.end(), b.begin(), b.end());
  sort_events_by_timestamp(work);

  std::vector<models::Event> result;
  for (models::Event& event : work) {
    if (!result.empty()) {
      models::Event& current = result.back();
      if (std::optional<models::TimeInterval> joined = models::time_interval_union(
              models::event_interval(event), models::event_interval(current))) {
        // Only the duration changes: the sort ensures that the current span starts no later than
        // this event. For 10:00-10:10 and 10:02-10:03 the union is still ten minutes.
        current.duration = models::time_interval_duration(*joined);
        continue;
      }
    }
    event.data = models::Json::object();
    result.push_back(std::move(event));
  }
  return result;
}

}  // namespace zv::transform
