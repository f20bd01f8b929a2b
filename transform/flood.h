// Flood: closes the small gaps that heartbeat recording leaves between neighbouring events.
// Neighbours with equal data closer than `pulsetime` (or overlapping) become one event; a gap
// shorter than `pulsetime` between neighbours with different data is shared out half to each.
// The result is sorted by timestamp (stable). Overlaps are reported once per call as warnings
// at target "zv_transform::flood".
#pragma once

#include <string>
#include <vector>

#include "models/duration.h"
#include "models/event.h"

namespace zv::transform {

std::vector<models::Event> flood(std::vector<models::Event> events, models::Duration pulsetime);

// The ISO 8601 text of a span as flood's warnings write it: -PT0.25S, PT3S, 0D for zero
// ("-" first for a negative span, then "P").
std::string iso8601_duration_text(const models::Duration& d);

}  // namespace zv::transform
