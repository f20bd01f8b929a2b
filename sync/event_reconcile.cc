/*
 * Works out which events to insert, delete or pass over so that a destination catches up with its
 * source, without touching a store. Both pairing functions match exact events first, then look
 * among the rest for an older version to replace, and count or insert what remains. Destination
 * events are tracked by index, with a `paired` flag so that none is used twice. Boundary counts
 * left by pair_overlap have the form take_boundary_duplicates consumes for later pages.
 */
#include "sync/event_reconcile.h"

#include <optional>
#include <random>
#include <string_view>
#include <unordered_set>

#include "models/json.h"

namespace zv::sync {

namespace {

// Depends on order: the result of one call is the seed of the next, so hashers must mix their
// fields in a fixed order.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct TextHash : SeededHash {
  std::size_t operator()(const std::string& text) const {
    return mix(seed, std::hash<std::string_view>{}(text));
  }
};

struct NanosHash : SeededHash {
  std::size_t operator()(std::int64_t nanos) const {
    return mix(seed, std::hash<std::int64_t>{}(nanos));
  }
};

// A duration or instant without a nanosecond value counts as 0, so two such durations compare
// equal when pairing.
std::int64_t nanos_or_zero(std::optional<std::int64_t> nanos) { return nanos.value_or(0); }

// The start instant the overlap pairs events by.
struct StartHash : SeededHash {
  std::size_t operator()(const models::DateTime& start) const {
    std::size_t h = mix(seed, std::hash<std::int64_t>{}(start.days));
    // Seconds fill the upper 32 bits and nanoseconds the lower, so the two do not overlap.
    return mix(h, (static_cast<std::size_t>(start.secs) << 32) ^ start.nanos);
  }
};

}  // namespace

SeededHash::SeededHash() {
  // The random device is read once per thread; each hasher then draws its own seed. A copied map
  // copies its hasher, seed included, so lookups in the copy still work.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  seed = static_cast<std::size_t>(engine());
}

std::size_t BoundaryKeyHash::operator()(const BoundaryKey& key) const {
  std::size_t h = mix(seed, std::hash<std::int64_t>{}(key.end_ns));
  return mix(h, std::hash<std::string_view>{}(key.data_text));
}

// The start is not part of the key: an event from 10 s lasting 5 s and one from 12 s lasting 3 s
// share a key if their data is equal. When the end overflows, the data text alone tells events
// apart.
BoundaryKey boundary_key(const models::Event& event) {
  auto end = models::datetime_checked_add(event.timestamp, event.duration);
  return {end ? nanos_or_zero(models::datetime_unix_nanos(*end)) : 0,
          models::json_to_string(event.data)};
}

BoundaryCounts count_boundary_events(const std::vector<models::Event>& events) {
  BoundaryCounts counts;
  for (const auto& event : events) ++counts[boundary_key(event)];
  return counts;
}

std::vector<models::Event> drop_boundary_duplicates(std::vector<models::Event> events,
                                                    BoundaryCounts counts) {
  return take_boundary_duplicates(std::move(events), counts);
}

// With a count of 1 for A, the events A, A, B come back as A, B, and the count is then 0. A
// following page with another A therefore keeps it.
std::vector<models::Event> take_boundary_duplicates(std::vector<models::Event> events,
                                                    BoundaryCounts& counts) {
  if (counts.empty()) return events;
  std::vector<models::Event> kept;
  kept.reserve(events.size());
  for (auto& event : events) {
    auto found = counts.find(boundary_key(event));
    // Used-up keys stay in the map at 0, so finding the key is not enough.
    if (found != counts.end() && found->second > 0) {
      --found->second;
      continue;
    }
    kept.push_back(std::move(event));
  }
  return kept;
}

// Matches in falling strictness: same duration and data, then same data, then same duration.
// Source A 10 s, B 5 s against destination A 8 s, C 5 s has no exact match; A replaces the 8 s
// version, B replaces C, `added` stays 0 and `changed` is true.
StartGroupWrites pair_start_group(const std::vector<models::Event>& source,
                                  const std::vector<models::Event>& destination) {
  auto duration_of = [](const models::Event& e) {
    return nanos_or_zero(models::duration_nanos(e.duration));
  };
  // Destination events by data text, each list in group order reversed, so that taking from the
  // back pairs the first one first and a large group pairs in linear time.
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash> by_data;
  for (std::size_t i = destination.size(); i-- > 0;) {
    by_data[models::json_to_string(destination[i].data)].push_back(i);
  }
  std::vector<bool> paired(destination.size(), false);
  // The first destination event not yet paired among `candidates` that `fits`.
  auto take = [&](std::vector<std::size_t>& candidates, auto fits) -> std::optional<std::size_t> {
    for (std::size_t k = candidates.size(); k-- > 0;) {
      const std::size_t at = candidates[k];
      // An event can be listed both by data and by duration, and taking it erases it from one list
      // only; the flag rules out the stale entry in the other.
      if (paired[at] || !fits(destination[at])) continue;
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
      paired[at] = true;
      return at;
    }
    return std::nullopt;
  };

  StartGroupWrites writes;
  std::vector<const models::Event*> unmatched;
  // Exact matches are settled for the whole source before any replacement. With source A 10 s, A 8
  // s and destination A 8 s, going event by event would let the first take the second's exact
  // match.
  for (const auto& event : source) {
    auto found = by_data.find(models::json_to_string(event.data));
    const bool same =
        found != by_data.end() && take(found->second, [&](const models::Event& d) {
          return duration_of(d) == duration_of(event) && models::json_equals(d.data, event.data);
        });
    if (!same) unmatched.push_back(&event);
  }
  std::unordered_map<std::int64_t, std::vector<std::size_t>, NanosHash> by_duration;
  for (std::size_t i = destination.size(); i-- > 0;) {
    if (!paired[i]) by_duration[duration_of(destination[i])].push_back(i);
  }
  auto replace = [&](std::size_t at) {
    // A destination event without an id cannot be named for deletion, yet it still marks the group
    // as changed.
    if (destination[at].id) writes.delete_ids.push_back(*destination[at].id);
    writes.changed = true;
  };
  for (const models::Event* event : unmatched) {
    std::optional<std::size_t> old;
    if (auto found = by_data.find(models::json_to_string(event->data)); found != by_data.end()) {
      old = take(found->second,
                 [&](const models::Event& d) { return models::json_equals(d.data, event->data); });
    }
    // Equal data is the stronger sign of an older version, so duration is tried only after it
    // fails.
    if (!old) {
      if (auto found = by_duration.find(duration_of(*event)); found != by_duration.end()) {
        old = take(found->second, [](const models::Event&) { return true; });
      }
    }
    if (old) {
      replace(*old);
    } else {
      ++writes.added;
    }
    writes.insert.push_back(*event);
  }
  // Includes the durations of exactly matched events. With source A 5 s and destination A 5 s
  // twice, one copy is paired and the other is removed below.
  std::unordered_set<std::int64_t, NanosHash> source_durations;
  for (const auto& event : source) source_durations.insert(duration_of(event));
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (!paired[i] && source_durations.contains(duration_of(destination[i]))) replace(i);
  }
  writes.insert = strip_event_ids(std::move(writes.insert));
  return writes;
}

// Expects both lists newest first. If the destination has A for 5 s and the source A for 8 s from
// the same start, the old one is deleted and the new one inserted; B for 5 s instead would count
// as edited.
OverlapWrites pair_overlap(std::vector<models::Event> source,
                           std::vector<models::Event> destination) {
  OverlapWrites writes;
  // Destination events by boundary key, each list newest first as read; taken from the back, so
  // the oldest of equal keys pairs first.
  std::unordered_map<BoundaryKey, std::vector<std::size_t>, BoundaryKeyHash> by_end;
  for (std::size_t i = destination.size(); i-- > 0;) {
    by_end[boundary_key(destination[i])].push_back(i);
  }
  std::vector<bool> paired(destination.size(), false);
  std::vector<models::Event> unmatched;
  // Walking the source backwards makes `unmatched`, and so `insert`, run oldest first.
  for (auto it = source.rbegin(); it != source.rend(); ++it) {
    auto found = by_end.find(boundary_key(*it));
    if (found != by_end.end() && !found->second.empty()) {
      paired[found->second.back()] = true;
      found->second.pop_back();
      ++writes.duplicates;
      continue;
    }
    unmatched.push_back(std::move(*it));
  }
  // What is left of the destination, by start.
  std::unordered_map<models::DateTime, std::vector<std::size_t>, StartHash> by_start;
  for (std::size_t i = destination.size(); i-- > 0;) {
    if (!paired[i]) by_start[destination[i].timestamp].push_back(i);
  }
  for (auto& event : unmatched) {
    auto found = by_start.find(event.timestamp);
    if (found != by_start.end()) {
      auto& candidates = found->second;
      auto replaces = [&](bool grown) {
        for (std::size_t k = candidates.size(); k-- > 0;) {
          const models::Event& old = destination[candidates[k]];
          // Growth must be strict. A source A of 8 s against a destination A of 9 s fits neither
          // test, so it is inserted as new and the 9 s one stays.
          const bool match =
              grown ? old.duration < event.duration && models::json_equals(old.data, event.data)
                    : old.duration == event.duration;
          if (!match) continue;
          paired[candidates[k]] = true;
          if (old.id) writes.delete_ids.push_back(*old.id);
          candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
          return true;
        }
        return false;
      };
      // The second search runs only if no grown version was found, and only its success records
      // the start as edited.
      if (!replaces(true) && replaces(false)) writes.edited.push_back(event.timestamp);
    }
    writes.insert.push_back(std::move(event));
  }
  writes.insert = strip_event_ids(std::move(writes.insert));
  // Only destination events that were neither matched nor replaced are counted; a replaced one
  // would otherwise absorb a later source event with its key.
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (!paired[i]) ++writes.leftover[boundary_key(destination[i])];
  }
  return writes;
}

std::vector<models::Event> strip_event_ids(std::vector<models::Event> events) {
  for (auto& event : events) event.id.reset();
  return events;
}

// Events without an id are skipped, so the result can be shorter than the input.
std::vector<std::int64_t> collect_event_ids(std::vector<models::Event> events) {
  std::vector<std::int64_t> ids;
  ids.reserve(events.size());
  for (const auto& event : events) {
    if (event.id) ids.push_back(*event.id);
  }
  return ids;
}

}  // namespace zv::sync
