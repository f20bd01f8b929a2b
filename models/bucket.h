// Bucket records: a named container of events from one client on one host, its metadata, the
// lenient event list it carries, the bucket map and the export document.
//
// `bid` is the bucket's row id in the event store, set by the store; no JSON form reads or writes
// it. `metadata` is filled by the store and is never read from JSON. `events` is a TryVec: reading
// keeps every element, and take_inner() yields only the elements that were read as events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "models/datetime.h"
#include "models/event.h"
#include "models/json.h"

namespace zv::models {

// The earliest start and the latest end of a bucket's stored events; both none when unknown.
struct BucketMetadata {
  std::optional<DateTime> start;
  std::optional<DateTime> end;

  friend bool operator==(const BucketMetadata &, const BucketMetadata &) = default;
};

// One element of a TryVec: read as an event (Parsed), valid JSON that is no event (Unparsed, the
// value is kept but never used), or JSON null (NotPresent).
struct TryParseUnparsed {
  Json value;
};
struct TryParseNotPresent {};
using TryParse = std::variant<Event, TryParseUnparsed, TryParseNotPresent>;

struct TryVec {
  std::vector<TryParse> inner;

  // The Parsed events in order; Unparsed and NotPresent elements are dropped.
  std::vector<Event> take_inner() &&;
  // A copy of the Parsed events in order.
  std::vector<Event> events() const;
  // A list of only Parsed elements.
  static TryVec from_events(std::vector<Event> events);
};

struct Bucket {
  std::optional<int64_t> bid;
  std::string id;
  std::string type;
  std::string client;
  std::string hostname;
  std::optional<DateTime> created;
  Json data = Json::object();
  BucketMetadata metadata;
  std::optional<TryVec> events;
  std::optional<DateTime> last_updated;
};

// Bucket id to bucket; no defined order.
using BucketMap = std::unordered_map<std::string, Bucket>;

// The export and import document: bucket id to bucket with its events.
struct BucketsExport {
  BucketMap buckets;
};

}  // namespace zv::models
