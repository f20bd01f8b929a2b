/*
 * Derives an event's end, interval, equality and diagnostic text from its fields, leaving the
 * arithmetic and formatting to the datetime, duration and JSON helpers.
 */
#include "models/event.h"

#include <fmt/format.h>

namespace zv::models {

DateTime event_end_time(const Event& e) { return datetime_add(e.timestamp, e.duration); }

TimeInterval event_interval(const Event& e) { return TimeInterval{e.timestamp, event_end_time(e)}; }

bool event_equals(const Event& a, const Event& b) {
  // The JSON library's own == would take 1 and 1.0 as equal; json_equals does not.
  return a.timestamp == b.timestamp && a.duration == b.duration && json_equals(a.data, b.data);
}

std::string event_debug_text(const Event& e) {
  std::string id = e.id ? fmt::format("Some({})", *e.id) : std::string("None");
  return fmt::format("Event {{ id: {}, timestamp: {}, duration: {}, data: {} }}", id,
                     datetime_to_json_text(e.timestamp), duration_debug_text(e.duration),
                     json_to_string(e.data));
}

}  // namespace zv::models
