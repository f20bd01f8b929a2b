// The heartbeat merge: does a heartbeat continue a bucket's last event, and if so, which single
// event covers both. A pure function; the event store calls it for every heartbeat into a bucket
// that holds events, replacing the last event by the answer or appending the heartbeat on none.
#pragma once

#include <optional>

#include "models/event.h"

namespace zv::transform {

// The merged event, or none when the heartbeat does not continue `last_event`: its data differ
// (compared class-exactly, 1 is not 1.0), it starts before `last_event`, it starts after
// `last_event`'s end plus `pulsetime` seconds (the bound itself still merges), or the merged span
// would be negative or too long to keep. The merged event has no id, starts at `last_event`'s
// start, ends at the later of the two ends and carries `last_event`'s data. Each refusal writes
// one debug line under the target zv_transform::heartbeat.
std::optional<models::Event> heartbeat(const models::Event& last_event,
                                       const models::Event& heartbeat, double pulsetime);

// The same test without building the event: the merged event's duration, or none. The store uses
// it to extend its remembered last event in place.
std::optional<models::Duration> heartbeat_merged_duration(const models::Event& last_event,
                                                          const models::Event& heartbeat,
                                                          double pulsetime);

// The pulse time as whole nanoseconds: rounded half away from zero, NaN as 0, saturated at the
// signed 64-bit range.
int64_t pulsetime_nanos(double pulsetime);

}  // namespace zv::transform
