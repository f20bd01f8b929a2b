#include "sync/event_reconcile.h"

#include <random>
#include <string_view>

#include "models/json.h"

namespace zv::sync {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct TextHash : SeededHash {
  std::size_t operator()(const std::string& text) const {
    return mix(seed, std::hash<std::string_view>{}(text));
  }
};

std::int64_t nanos_or_zero(std::optional<std::int64_t> nanos) { return nanos.value_or(0); }

}  // namespace

SeededHash::SeededHash() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  seed = static_cast<std::size_t>(engine());
}

std::size_t BoundaryKeyHash::operator()(const BoundaryKey& key) const {
  std::size_t h = mix(seed, std::hash<std::int64_t>{}(key.end_ns));
  return mix(h, std::hash<std::string_view>{}(key.data_text));
}

std::size_t ReconcileKeyHash::operator()(const ReconcileKey& key) const {
  std::size_t h = mix(seed, std::hash<std::int64_t>{}(key.timestamp.days));
  h = mix(h, (static_cast<std::size_t>(key.timestamp.secs) << 32) ^ key.timestamp.nanos);
  return mix(h, std::hash<std::int64_t>{}(key.duration_ns));
}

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

std::vector<models::Event> take_boundary_duplicates(std::vector<models::Event> events,
                                                    BoundaryCounts& counts) {
  if (counts.empty()) return events;
  std::vector<models::Event> kept;
  kept.reserve(events.size());
  for (auto& event : events) {
    auto found = counts.find(boundary_key(event));
    if (found != counts.end() && found->second > 0) {
      --found->second;
      continue;
    }
    kept.push_back(std::move(event));
  }
  return kept;
}

ReconcileKey reconcile_key(const models::Event& event) {
  return {event.timestamp, nanos_or_zero(models::duration_nanos(event.duration))};
}

ReconcileGroups group_for_reconcile(std::vector<models::Event> events,
                                    const models::DateTime& window_start,
                                    const models::DateTime& window_end) {
  ReconcileGroups groups;
  for (auto& event : events) {
    if (event.timestamp < window_start || !(event.timestamp < window_end)) continue;
    auto key = reconcile_key(event);
    groups[key].push_back(std::move(event));
  }
  return groups;
}

ReconcileWrites pair_reconcile_group(const std::vector<models::Event>& source,
                                     std::vector<models::Event> destination) {
  // Destination events by data text, each list in group order, so that a large group (many events
  // of one start and duration) pairs in linear time whatever the order of either side.
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash> by_data;
  for (std::size_t i = destination.size(); i-- > 0;) {
    by_data[models::json_to_string(destination[i].data)].push_back(i);
  }
  std::vector<bool> paired(destination.size(), false);
  ReconcileWrites writes;
  for (const auto& event : source) {
    auto found = by_data.find(models::json_to_string(event.data));
    bool matched = false;
    if (found != by_data.end()) {
      auto& candidates = found->second;
      for (std::size_t k = candidates.size(); k-- > 0;) {
        const std::size_t at = candidates[k];
        if (!models::json_equals(destination[at].data, event.data)) continue;
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
        paired[at] = true;
        matched = true;
        break;
      }
    }
    if (!matched) writes.insert.push_back(event);
  }
  std::vector<models::Event> unpaired;
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (!paired[i]) unpaired.push_back(std::move(destination[i]));
  }
  writes.changed = !writes.insert.empty() || !unpaired.empty();
  writes.insert = strip_event_ids(std::move(writes.insert));
  writes.delete_ids = collect_event_ids(std::move(unpaired));
  return writes;
}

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
  std::unordered_map<ReconcileKey, std::vector<std::size_t>, ReconcileKeyHash> by_start;
  for (std::size_t i = destination.size(); i-- > 0;) {
    if (!paired[i]) by_start[ReconcileKey{destination[i].timestamp, 0}].push_back(i);
  }
  for (auto& event : unmatched) {
    auto found = by_start.find(ReconcileKey{event.timestamp, 0});
    if (found != by_start.end()) {
      auto& candidates = found->second;
      auto replaces = [&](bool grown) {
        for (std::size_t k = candidates.size(); k-- > 0;) {
          const models::Event& old = destination[candidates[k]];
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
      if (!replaces(true) && replaces(false)) writes.edited.push_back(event.timestamp);
    }
    writes.insert.push_back(std::move(event));
  }
  writes.insert = strip_event_ids(std::move(writes.insert));
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (!paired[i]) ++writes.leftover[boundary_key(destination[i])];
  }
  return writes;
}

std::vector<models::Event> strip_event_ids(std::vector<models::Event> events) {
  for (auto& event : events) event.id.reset();
  return events;
}

std::vector<std::int64_t> collect_event_ids(std::vector<models::Event> events) {
  std::vector<std::int64_t> ids;
  ids.reserve(events.size());
  for (const auto& event : events) {
    if (event.id) ids.push_back(*event.id);
  }
  return ids;
}

}  // namespace zv::sync
