/*
 * Merges two event lists in one forward pass with an index into each, trimming `b` events where
 * they meet an `a` event. A round may emit an event, drop a covered `b` event, or emit the front
 * of a `b` event and leave the rest in place for the next round. Whatever remains of either list
 * is appended in its own order.
 */
#include "transform/union_no_overlap.h"

#include <optional>
#include <utility>

#include "models/timeinterval.h"

namespace zv::transform {

std::vector<models::Event> union_no_overlap(std::vector<models::Event> a,
                                            std::vector<models::Event> b) {
  std::vector<models::Event> result;
  result.reserve(a.size() + b.size());
  std::size_t ai = 0;
  std::size_t bi = 0;
  // b[bi] is the current B event; cuts change it in place.
  while (ai < a.size() && bi < b.size()) {
    models::Event& ea = a[ai];
    models::Event& eb = b[bi];
    models::TimeInterval ia = models::event_interval(ea);
    models::TimeInterval ib = models::event_interval(eb);
    if (!models::time_interval_intersects(ia, ib)) {
      if (ea.timestamp <= eb.timestamp) {
        result.push_back(std::move(ea));
        ++ai;
      } else {
        result.push_back(std::move(eb));
        ++bi;
      }
    } else if (ea.timestamp <= eb.timestamp) {
      // `a` is not emitted yet, because it may also cover the next `b` events.
      if (ia.end > ib.end) {
        ++bi;  // b lies inside a
      } else if (ia.end == ib.end) {
        ++bi;
        result.push_back(std::move(ea));
        ++ai;
      } else {
        eb.timestamp = ia.end;
        eb.duration = models::datetime_diff(ib.end, ia.end);
        eb.id.reset();
        result.push_back(std::move(ea));
        ++ai;
      }
    } else {
      // With b 09:00-11:00 and a 10:00-10:05 this emits 09:00-10:00 and leaves b as 10:00-11:00,
      // so the next round takes the branch above.
      models::Event before;
      before.timestamp = eb.timestamp;
      before.duration = models::datetime_diff(ea.timestamp, eb.timestamp);
      before.data = eb.data;
      result.push_back(std::move(before));
      eb.timestamp = ea.timestamp;
      eb.duration = models::datetime_diff(ib.end, ea.timestamp);
      eb.id.reset();
    }
  }
  for (; ai < a.size(); ++ai) result.push_back(std::move(a[ai]));
  for (; bi < b.size(); ++bi) result.push_back(std::move(b[bi]));
  return result;
}

}  // namespace zv::transform
