#include "sync/event_reconcile.h"

#include <random>
#include <string_view>

#include "models/json.h"

namespace zv::sync {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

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
  ReconcileWrites writes;
  for (const auto& event : source) {
    auto partner = destination.begin();
    while (partner != destination.end() && !models::json_equals(partner->data, event.data)) {
      ++partner;
    }
    if (partner != destination.end()) {
      destination.erase(partner);
    } else {
      writes.insert.push_back(event);
    }
  }
  writes.changed = !writes.insert.empty() || !destination.empty();
  writes.insert = strip_event_ids(std::move(writes.insert));
  writes.delete_ids = collect_event_ids(std::move(destination));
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
