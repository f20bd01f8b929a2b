// Period union: the smallest set of spans covering the events of both lists. Overlapping or
// touching spans are joined; every result event has empty data and the id of the first event of
// its run. The result is sorted by timestamp.
#pragma once

#include <vector>

#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> period_union(const std::vector<models::Event>& a,
                                        const std::vector<models::Event>& b);

}  // namespace zv::transform
