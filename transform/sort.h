// Stable in-place orderings of event lists.
#pragma once

#include <vector>

#include "models/event.h"

namespace zv::transform {

// Longest first; equal durations keep their input order (negative durations after zero).
std::vector<models::Event> sort_by_duration(std::vector<models::Event> events);

// Earliest first on the full timestamp; equal timestamps keep their input order.
std::vector<models::Event> sort_by_timestamp(std::vector<models::Event> events);

// The same order, in place: the order every transform that sorts by time uses.
void sort_events_by_timestamp(std::vector<models::Event>& events);

}  // namespace zv::transform
