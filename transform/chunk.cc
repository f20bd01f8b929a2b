#include "transform/chunk.h"

#include <optional>
#include <utility>

#include "models/json.h"

namespace zv::transform {

std::vector<models::Event> chunk_events_by_key(std::vector<models::Event> events,
                                               const std::string& key) {
  std::vector<models::Event> result;
  for (models::Event& event : events) {
    if (!event.data.is_object()) continue;
    auto value = event.data.find(key);
    if (!value) continue;
    if (!result.empty()) {
      models::Event& last = result.back();
      if (models::json_equals(last.data.at(key), *value)) {
        // A run whose total would leave the range of a duration goes on in a new event rather
        // than losing time.
        if (std::optional<models::Duration> sum =
                models::duration_checked_add(last.duration, event.duration)) {
          last.duration = *sum;
          continue;
        }
      }
    }
    result.push_back(std::move(event));
  }
  return result;
}

}  // namespace zv::transform
