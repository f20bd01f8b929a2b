// Period intersection: cuts every event down to the parts that lie inside the filter events.
// Both lists are sorted by timestamp first (stable). Each piece is a copy of its event (id and
// data kept) spanning one real overlap with one filter event; spans that only touch give nothing,
// and overlapping filter events never make one event's pieces overlap.
#pragma once

#include <vector>

#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> filter_period_intersect(std::vector<models::Event> events,
                                                   std::vector<models::Event> filter);

}  // namespace zv::transform
