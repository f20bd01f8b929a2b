#include "transform/merge.h"

#include <unordered_map>
#include <utility>

#include "models/json.h"
#include "transform/duration_ops.h"

namespace zv::transform {

// Groups come out in the order of their first member.
std::vector<models::Event> merge_events_by_keys(std::vector<models::Event> events,
                                                std::vector<std::string> keys) {
  std::vector<models::Event> groups;
  if (keys.empty()) return groups;
  std::unordered_map<std::string, std::size_t> index;  // group key -> position in groups
  std::string group_key;
  std::vector<const models::Json*> values(keys.size());

  for (models::Event& event : events) {
    if (!event.data.is_object()) continue;
    bool complete = true;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      auto it = event.data.find(keys[k]);
      if (!it) {
        complete = false;
        break;
      }
      values[k] = &*it;
    }
    if (!complete) continue;
    // The values' compact JSON texts as one JSON array text: unlike texts joined with ".",
    // this cannot make two different combinations such as (1, 2.5) and (1.2, 5) one group.
    group_key.assign(1, '[');
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) group_key += ',';
      models::write_json(group_key, *values[k]);
    }
    group_key += ']';
    auto [it, inserted] = index.try_emplace(group_key, groups.size());
    if (inserted) {
      models::Event group = std::move(event);
      group.id.reset();
      groups.push_back(std::move(group));
    } else {
      models::Event& group = groups[it->second];
      group.duration = duration_add_saturating(group.duration, event.duration);
    }
  }
  return groups;
}

}  // namespace zv::transform
