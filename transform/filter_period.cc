#include "transform/filter_period.h"

#include <algorithm>
#include <utility>

#include "transform/duration_ops.h"
#include "transform/sort.h"

namespace zv::transform {
// The filter cursor shared by all events moves only past filter events that end at or before
// an event's start, so events that overlap each other are each cut against every filter event
// they meet. Within one event a local cursor walks on from there, and what is left of the event
// after each piece is cut against the next filter event.
std::vector<models::Event> filter_period_intersect(std::vector<models::Event> events,
                                                   std::vector<models::Event> filter) {
  std::vector<models::Event> pieces;
  if (events.empty() || filter.empty()) return pieces;
  sort_events_by_timestamp(events);
  sort_events_by_timestamp(filter);

  std::size_t first_filter = 0;
  for (const models::Event& event : events) {
    // An empty or negative span overlaps nothing.
    if (duration_is_zero(event.duration) || duration_is_negative(event.duration)) continue;
    while (first_filter < filter.size() &&
           models::event_end_time(filter[first_filter]) <= event.timestamp) {
      ++first_filter;
    }
    models::DateTime start = event.timestamp;
    const models::DateTime end = models::event_end_time(event);
    for (std::size_t f = first_filter; f < filter.size(); ++f) {
      const models::Event& period = filter[f];
      if (start >= end || end <= period.timestamp) break;
      models::DateTime period_end = models::event_end_time(period);
      if (start >= period_end) continue;
      models::Event piece;
      piece.id = event.id;
      piece.timestamp = std::max(start, period.timestamp);
      piece.duration = models::datetime_diff(std::min(end, period_end), piece.timestamp);
      piece.data = event.data;
      start = models::event_end_time(piece);
      pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

}  // namespace zv::transform
