// The rules that keep a resumed event transfer exact, as pure functions over event lists:
// boundary de-duplication (source events the destination already holds, matched by end and data),
// the pairing of the events at the resume point, and the pairing of the events of one start
// instant by content (the same, grown, edited or new). Also the id conversions for writing: events
// cross stores without their ids.
//
// The maps hash with a seed drawn at random per map, so a peer's crafted events cannot aim at one
// bucket of the table; nothing depends on their iteration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/datetime.h"
#include "models/event.h"

namespace zv::sync {

// Hashing seeded per instance.
struct SeededHash {
  SeededHash();
  std::size_t seed;
};

// An event's end in nanoseconds since the epoch (0 when it does not fit) and its data's compact
// JSON text.
struct BoundaryKey {
  std::int64_t end_ns = 0;
  std::string data_text;
  friend bool operator==(const BoundaryKey&, const BoundaryKey&) = default;
};
struct BoundaryKeyHash : SeededHash {
  std::size_t operator()(const BoundaryKey& key) const;
};
// A multiset of boundary keys: each destination event adds one.
using BoundaryCounts = std::unordered_map<BoundaryKey, std::uint64_t, BoundaryKeyHash>;

BoundaryKey boundary_key(const models::Event& event);
BoundaryCounts count_boundary_events(const std::vector<models::Event>& events);
// The events without those whose key still has a count above 0, each taking one from it; the
// others keep their order. `counts` is the caller's copy.
std::vector<models::Event> drop_boundary_duplicates(std::vector<models::Event> events,
                                                    BoundaryCounts counts);
// The same, taking from the caller's own counts, so that several pages share one multiset.
std::vector<models::Event> take_boundary_duplicates(std::vector<models::Event> events,
                                                    BoundaryCounts& counts);

// The writes that bring the destination's events of one start instant up to the source's, where
// the source has events at that instant. A source event the destination holds (same duration and
// data) is passed over; one whose destination version has the same data and another duration
// (grown) or the same duration and other data (edited) replaces that version; any other is new.
// A destination event left over whose duration matches a source event's is removed (a second copy
// of it); the other destination events stay.
struct StartGroupWrites {
  std::vector<models::Event> insert;  // in source order, ids removed
  std::vector<std::int64_t> delete_ids;
  std::uint64_t added = 0;  // source events of no destination version
  bool changed = false;     // a destination event was replaced or removed
};
StartGroupWrites pair_start_group(const std::vector<models::Event>& source,
                                  const std::vector<models::Event>& destination);

// The writes that bring the destination's events at the resume point up to the source's: both
// lists hold every event of their side that starts at or before the destination's newest start
// and ends at or after it. A source event the destination holds (same end and data) is passed
// over; one that grew (same start and data, longer) or was edited (same start and duration, other
// data) replaces the destination's old version; any other is new. Destination events without a
// source counterpart stay, and their boundary counts go on to the events that start later.
struct OverlapWrites {
  std::vector<models::Event> insert;  // oldest first, ids removed
  std::vector<std::int64_t> delete_ids;
  std::vector<models::DateTime> edited;  // starts of the edited events
  std::uint64_t duplicates = 0;
  BoundaryCounts leftover;
};
OverlapWrites pair_overlap(std::vector<models::Event> source,
                           std::vector<models::Event> destination);

std::vector<models::Event> strip_event_ids(std::vector<models::Event> events);
std::vector<std::int64_t> collect_event_ids(std::vector<models::Event> events);

}  // namespace zv::sync
