#include "transform/filter_period.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "transform/duration_ops.h"
#include "transform/sort.h"

namespace zv::transform {
namespace {

// Earlier than every end: stands for a filter event that overlaps nothing.
constexpr models::DateTime kNever{std::numeric_limits<int64_t>::min(), 0, 0};
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The ends of the filter events in their sorted order, with the latest end over every range of
// positions, so that the next filter event reaching past an instant is found in logarithmic time
// even when long filter events keep many short ones in play.
class FilterEnds {
 public:
  explicit FilterEnds(const std::vector<models::Event>& filter) {
    while (leaves_ < filter.size()) leaves_ *= 2;
    latest_.assign(2 * leaves_, kNever);
    for (std::size_t i = 0; i < filter.size(); ++i) {
      // A negative span overlaps nothing.
      if (!duration_is_negative(filter[i].duration)) {
        latest_[leaves_ + i] = models::event_end_time(filter[i]);
      }
    }
    for (std::size_t node = leaves_ - 1; node >= 1; --node) {
      latest_[node] = std::max(latest_[2 * node], latest_[2 * node + 1]);
    }
  }

  models::DateTime end(std::size_t i) const { return latest_[leaves_ + i]; }

  // The first position from `from` on whose filter event ends after `instant`; kNone if none.
  std::size_t first_ending_after(std::size_t from, const models::DateTime& instant) const {
    return find(1, 0, leaves_, from, instant);
  }

 private:
  std::size_t find(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from,
                   const models::DateTime& instant) const {
    if (hi <= from || latest_[node] <= instant) return kNone;
    if (hi - lo == 1) return lo;
    std::size_t mid = lo + (hi - lo) / 2;
    std::size_t found = find(2 * node, lo, mid, from, instant);
    return found != kNone ? found : find(2 * node + 1, mid, hi, from, instant);
  }

  std::size_t leaves_ = 1;
  std::vector<models::DateTime> latest_;  // a heap-ordered tree: node n has children 2n, 2n+1
};

}  // namespace

// The filter cursor shared by all events moves only past filter events that end at or before
// an event's start, so events that overlap each other are each cut against every filter event
// they meet. Within one event a local cursor walks on from there, and what is left of the event
// after each piece is cut against the next filter event that still reaches past it.
std::vector<models::Event> filter_period_intersect(std::vector<models::Event> events,
                                                   std::vector<models::Event> filter) {
  std::vector<models::Event> pieces;
  if (events.empty() || filter.empty()) return pieces;
  sort_events_by_timestamp(events);
  sort_events_by_timestamp(filter);
  const FilterEnds ends(filter);

  std::size_t first_filter = 0;
  for (const models::Event& event : events) {
    // An empty or negative span overlaps nothing.
    if (duration_is_zero(event.duration) || duration_is_negative(event.duration)) continue;
    while (first_filter < filter.size() && ends.end(first_filter) <= event.timestamp) {
      ++first_filter;
    }
    models::DateTime start = event.timestamp;
    const models::DateTime end = models::event_end_time(event);
    std::size_t f = first_filter;
    while (start < end) {
      // Filter events in between end at or before what is left of the event: they cut nothing.
      f = ends.first_ending_after(f, start);
      if (f == kNone || filter[f].timestamp >= end) break;
      models::Event piece;
      piece.id = event.id;
      piece.timestamp = std::max(start, filter[f].timestamp);
      piece.duration = models::datetime_diff(std::min(end, ends.end(f)), piece.timestamp);
      piece.data = event.data;
      start = models::event_end_time(piece);
      pieces.push_back(std::move(piece));
      ++f;
    }
  }
  return pieces;
}

}  // namespace zv::transform
