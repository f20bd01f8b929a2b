// Chunking: folds each run of consecutive events with equal values under `key` into its first
// event, whose duration becomes the run's summed duration (gaps are not counted). Events lacking
// the key are dropped and do not end a run. The list is taken in the order given.
#pragma once

#include <string>
#include <vector>

#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> chunk_events_by_key(std::vector<models::Event> events,
                                               const std::string& key);

}  // namespace zv::transform
