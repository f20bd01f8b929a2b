#include "transform/flood.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "models/json.h"
#include "platform/log.h"
#include "transform/duration_ops.h"
#include "transform/sort.h"

namespace zv::transform {
namespace {

// Gaps below this (strictly) between different data are worth a warning.
constexpr models::Duration kUnmergeableOverlap{-1, 900'000'000};  // -0.1 s

// Merges `next` into `current`: from the earlier start (current's on a tie) to the later end.
void absorb(models::Event& current, const models::Event& next) {
  models::DateTime start = std::min(current.timestamp, next.timestamp);
  models::DateTime end = std::max(models::event_end_time(current), models::event_end_time(next));
  current.timestamp = start;
  current.duration = models::datetime_diff(end, start);
}

}  // namespace

std::string iso8601_duration_text(const models::Duration& d) {
  const bool negative = duration_is_negative(d);
  uint64_t secs = static_cast<uint64_t>(d.secs);
  uint32_t nanos = static_cast<uint32_t>(d.nanos);
  if (negative) {
    // |d| of a normalised negative span: -(secs + 1) seconds and 1e9 - nanos, unless nanos is 0.
    secs = static_cast<uint64_t>(-(d.secs + 1)) + (d.nanos == 0 ? 1 : 0);
    nanos = d.nanos == 0 ? 0 : static_cast<uint32_t>(models::kNanosPerSecond - d.nanos);
  }
  const char* sign = negative ? "-" : "";
  if (secs == 0 && nanos == 0) return fmt::format("{}P0D", sign);
  if (nanos == 0) return fmt::format("{}PT{}S", sign, secs);
  std::string fraction = fmt::format("{:09}", nanos);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}PT{}.{}S", sign, secs, fraction);
}

std::vector<models::Event> flood(std::vector<models::Event> events, models::Duration pulsetime) {
  sort_events_by_timestamp(events);
  if (events.empty()) return events;
  // The result is laid down over the input itself: it never has more events than have been
  // taken from the input.
  std::size_t kept = 0;
  bool warned_merged = false;
  bool warned_unmergeable = false;
  std::optional<models::Duration> carried_gap;
  // The current event; it stays current while it absorbs its neighbours.
  models::Event current = std::move(events[0]);
  std::size_t next = 1;

  while (true) {
    if (carried_gap) {
      models::Duration half = duration_half(*carried_gap);
      current.timestamp = models::datetime_sub(current.timestamp, half);
      current.duration = duration_add_saturating(current.duration, half);
      carried_gap.reset();
    }
    if (next == events.size()) {
      events[kept++] = std::move(current);
      break;
    }
    models::Event& following = events[next];
    models::Duration gap =
        models::datetime_diff(following.timestamp, models::event_end_time(current));
    bool same_data = models::json_equals(current.data, following.data);
    bool merge = false;

    if (duration_is_negative(gap)) {
      if (same_data) {
        if (!warned_merged) {
          warned_merged = true;
          platform::logger("zv_transform::flood")
              ->warn(
                  "Gap was of negative duration ({}s), but could be safely merged. This error "
                  "will only show once per batch.",
                  iso8601_duration_text(gap));
        }
        merge = true;
      } else if (gap < kUnmergeableOverlap && !warned_unmergeable) {
        warned_unmergeable = true;
        platform::logger("zv_transform::flood")
            ->warn(
                "Gap was of negative duration and could NOT be safely merged ({}s). This warning "
                "will only show once per batch.",
                iso8601_duration_text(gap));
      }
    } else if (gap < pulsetime) {
      if (same_data) {
        merge = true;
      } else {
        current.duration = duration_add_saturating(current.duration, duration_half(gap));
        carried_gap = gap;
      }
    }

    if (merge) {
      absorb(current, following);
      following.data = models::Json();  // release the consumed neighbour's data now
      ++next;
      continue;
    }
    events[kept++] = std::move(current);
    current = std::move(events[next++]);
  }
  events.erase(events.begin() + static_cast<std::ptrdiff_t>(kept), events.end());
  return events;
}

}  // namespace zv::transform
