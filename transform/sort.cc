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
  // Lists read from the store usually arrive in order already, or newest first (the store's own
  // order): that is reversed, and each run of equal timestamps turned back, as a stable sort
  // would leave it.
  if (std::is_sorted(events.begin(), events.end(), earlier)) return;
  auto later = [&](const models::Event& a, const models::Event& b) { return earlier(b, a); };
  if (std::is_sorted(events.begin(), events.end(), later)) {
    std::reverse(events.begin(), events.end());
    for (auto run = events.begin(); run != events.end();) {
      auto end = std::find_if(run + 1, events.end(), [&](const models::Event& e) {
        return e.timestamp != run->timestamp;
      });
      std::reverse(run, end);
      run = end;
    }
    return;
  }
  std::stable_sort(events.begin(), events.end(), earlier);
}

std::vector<models::Event> sort_by_timestamp(std::vector<models::Event> events) {
  sort_events_by_timestamp(events);
  return events;
}

}  // namespace zv::transform
