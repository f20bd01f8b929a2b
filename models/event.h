// The Event record: one timed record of activity.
//
// `id` is the row number the event store gives an event (none before it is stored), `timestamp`
// its UTC start, `duration` its length (zero for a point event; a negative value stays negative),
// `data` a JSON object whose keys are held in ascending byte order. An Event is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/datetime.h"
#include "models/duration.h"
#include "models/json.h"
#include "models/timeinterval.h"

namespace zv::models {

// The largest event id the store accepts or hands out: 2^53 - 1, the largest integer a JavaScript
// client holds exactly. An explicit id above it would leave the store's id counter no room to
// count up.
constexpr int64_t kMaxEventId = 9'007'199'254'740'991;

struct Event {
  std::optional<int64_t> id;
  DateTime timestamp;
  Duration duration;
  Json data = Json::object();
};

// timestamp + duration, exact to the nanosecond (clamped to the year range).
DateTime event_end_time(const Event& e);
// From timestamp to event_end_time.
TimeInterval event_interval(const Event& e);
// True when timestamp, duration and data are equal (data by json_equals); id is not compared.
bool event_equals(const Event& a, const Event& b);

// One-line diagnostic text:
// Event { id: Some(5), timestamp: 2024-01-01T10:00:00Z, duration: 1.5s, data: {"a":1} }
// (id None when absent).
std::string event_debug_text(const Event& e);

}  // namespace zv::models
