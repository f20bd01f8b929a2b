#include "transform/sort.h"

#include <algorithm>

namespace zv::transform {

std::vector<models::Event> sort_by_duration(std::vector<models::Event> events) {
  std::stable_sort(
      events.begin(), events.end(),
      [](const models::Event& a, const models::Event& b) { return a.duration > b.duration; });
  return events;
}

std::vector<models::Event> sort_by_timestamp(std::vector<models::Event> events) {
  std::stable_sort(
      events.begin(), events.end(),
      [](const models::Event& a, const models::Event& b) { return a.timestamp < b.timestamp; });
  return events;
}

}  // namespace zv::transform
