#include "transform/sort.h"

#include <algorithm>

namespace zv::transform {

std::vector<models::Event> sort_by_duration(std::vector<models::Event> events) {
  std::stable_sort(
      events.begin(), events.end(),
      [](const models::Event& a, const models::Event& b) { return a.duration > b.duration; });
  return events;
}

void sort_events_by_timestamp(std::vector<models::Event>& events) {
  auto earlier = [](const models::Event& a, const models::Event& b) {
    return a.timestamp < b.timestamp;
  };
  // Lists read from the store usually arrive in order already.
  if (std::is_sorted(events.begin(), events.end(), earlier)) return;
  std::stable_sort(events.begin(), events.end(), earlier);
}

std::vector<models::Event> sort_by_timestamp(std::vector<models::Event> events) {
  sort_events_by_timestamp(events);
  return events;
}

}  // namespace zv::transform
