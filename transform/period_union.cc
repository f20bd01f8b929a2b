#include "transform/period_union.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "models/timeinterval.h"

namespace zv::transform {

std::vector<models::Event> period_union(const std::vector<models::Event>& a,
                                        const std::vector<models::Event>& b) {
  std::vector<models::Event> work;
  work.reserve(a.size() + b.size());
  work.insert(work.end(), a.begin(), a.end());
  work.insert(work.end(), b.begin(), b.end());
  std::stable_sort(work.begin(), work.end(), [](const models::Event& x, const models::Event& y) {
    return x.timestamp < y.timestamp;
  });

  std::vector<models::Event> result;
  for (models::Event& event : work) {
    if (!result.empty()) {
      models::Event& current = result.back();
      if (std::optional<models::TimeInterval> joined = models::time_interval_union(
              models::event_interval(event), models::event_interval(current))) {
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
