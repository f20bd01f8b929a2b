// Merge by keys: one event per distinct combination of the values under `keys` (values compared
// by their compact JSON text, so 1 and 1.0 or "1" and 1 differ). Events lacking
// any of the keys are skipped. A group event has no id, the timestamp and whole data of its first
// member (in input order) and the summed duration of all members. The order of the groups is not
// defined. An empty key list gives an empty result.
#pragma once

#include <string>
#include <vector>

#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> merge_events_by_keys(std::vector<models::Event> events,
                                                std::vector<std::string> keys);

}  // namespace zv::transform
