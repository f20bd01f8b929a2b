/*
 * Decides whether a heartbeat extends the last event and computes the span that covers both.
 * heartbeat_merged_duration runs its tests in a fixed order, and the first to fail logs its reason
 * through refuse and ends the call. heartbeat builds an event from the span that remains.
 */
#include "transform/heartbeat.h"

#include <cmath>
#include <limits>

#include "models/json.h"
#include "platform/log.h"

namespace zv::transform {

namespace {

spdlog::logger& heartbeat_log() {
  static const std::shared_ptr<spdlog::logger> logger = platform::logger("zv_transform::heartbeat");
  return *logger;
}

std::nullopt_t refuse(const char* why) {
  heartbeat_log().debug(why);
  return std::nullopt;
}

}  // namespace

int64_t pulsetime_nanos(double pulsetime) {
  double product = std::round(pulsetime * 1000000000.0);  // halves away from zero
  // Must come before the cast: NaN fails both comparisons below, and converting it to an integer
  // is undefined.
  if (std::isnan(product)) return 0;
  // This is the largest double below 2^63; the next one up no longer fits int64_t.
  if (product > 9223372036854774784.0) return std::numeric_limits<int64_t>::max();
  if (product < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(product);
}

std::optional<models::Duration> heartbeat_merged_duration(const models::Event& last_event,
                                                          const models::Event& heartbeat,
                                                          double pulsetime) {
  if (!models::json_equals(heartbeat.data, last_event.data)) {
    return refuse("Can't merge, data is different");
  }

  const models::DateTime last_end = models::event_end_time(last_event);
  const models::DateTime heartbeat_end = models::event_end_time(heartbeat);
  const int64_t pulse = pulsetime_nanos(pulsetime);

  if (last_event.timestamp > heartbeat.timestamp) {
    return refuse("Can't merge, last event timestamp is after heartbeat timestamp");
  }

  // The window ends `pulse` after the last event; past the calendar's range it is unbounded on
  // that side.
  std::optional<models::DateTime> window_end =
      models::datetime_checked_add(last_end, models::duration_from_nanos(pulse));
  // Without a window end, a pulse of zero or more admits the heartbeat and a negative one refuses
  // it.
  bool after_window = window_end ? heartbeat.timestamp > *window_end : pulse < 0;
  if (after_window) {
    return refuse("Can't merge, heartbeat timestamp is after last event endtime");
  }

  const models::DateTime start = last_event.timestamp;
  const models::DateTime end = heartbeat_end > last_end ? heartbeat_end : last_end;
  const models::Duration span = models::datetime_diff(end, start);
  // Both ends lie before the start here: durations of -10 s and -5 s at one instant give a span of
  // -5 s.
  if (span < models::Duration{}) {
    return refuse("Merging heartbeats would result in a negative duration, refusing to merge!");
  }
  // The store keeps spans as signed 64-bit nanoseconds; a longer one could not be kept.
  if (!models::duration_nanos(span)) {
    return refuse(
        "Merging heartbeats would result in a duration too long to store, refusing to merge!");
  }

  return span;
}

std::optional<models::Event> heartbeat(const models::Event& last_event,
                                       const models::Event& heartbeat, double pulsetime) {
  std::optional<models::Duration> span =
      heartbeat_merged_duration(last_event, heartbeat, pulsetime);
  if (!span) return std::nullopt;
  models::Event merged;
  merged.timestamp = last_event.timestamp;
  merged.duration = *span;
  // Data that compare equal can still differ in form, as 0.0 and -0.0 do; the last event's form is
  // kept.
  merged.data = last_event.data;
  return merged;
}

}  // namespace zv::transform
