// The JSON forms of the model records: strict readers and writers with fixed key orders.
//
// Readers take JSON text and return the record or a JsonError whose text() is the record's error
// followed by " at line L column C". They read objects (keys in any order, unknown keys skipped
// with their value, a repeated key refused, required keys checked at the end) and the array form
// (the fields in order). Readers never re-read the text: they run on one pass of the JSON parser,
// which also refuses arrays and objects nested more than `max_depth` levels deep (kJsonMaxDepth,
// the server's limit, unless the caller allows fewer). They are made of models/record_reader.h.
//
// Error texts: "duplicate field `K`", "missing field `K`", "invalid length N, expected WHAT",
// "invalid type: FOUND, expected WHAT", "invalid value: FOUND, expected WHAT", and the date-time
// failure texts of datetime_parse_relaxed.
//
// Writers append compact JSON to `out` and do not fail.
#pragma once

#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/bucket.h"
#include "models/event.h"
#include "models/info.h"
#include "models/json.h"
#include "models/query.h"
#include "models/timeinterval.h"

namespace zv::models {

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// One event (the heartbeat body).
JsonResult<Event> read_event_json(std::string_view text, std::size_t max_depth);
inline JsonResult<Event> read_event_json(std::string_view text) {
  return read_event_json(text, kJsonMaxDepth);
}
// A JSON array of events, strict: the first bad element fails the whole list (the insert body,
// the server's event list reply).
JsonResult<std::vector<Event>> read_event_list_json(std::string_view text, std::size_t max_depth);
inline JsonResult<std::vector<Event>> read_event_list_json(std::string_view text) {
  return read_event_list_json(text, kJsonMaxDepth);
}
// A JSON array read leniently into a TryVec (the `events` of a bucket). An element that is not
// valid JSON text is reported on the discarded-event stream and fails the read, since the text is
// then no JSON document.
JsonResult<TryVec> read_event_list_lenient(std::string_view text, std::size_t max_depth);
inline JsonResult<TryVec> read_event_list_lenient(std::string_view text) {
  return read_event_list_lenient(text, kJsonMaxDepth);
}
// One event from an already read value (keys visited in ascending order). Errors carry no position.
JsonResult<Event> event_from_json_value(const Json& value);

// One bucket (the create body; values of an export).
JsonResult<Bucket> read_bucket_json(std::string_view text, std::size_t max_depth);
inline JsonResult<Bucket> read_bucket_json(std::string_view text) {
  return read_bucket_json(text, kJsonMaxDepth);
}
// A JSON object mapping bucket ids to buckets (the server's bucket list reply); a repeated id
// keeps the last bucket.
JsonResult<BucketMap> read_bucket_map_json(std::string_view text, std::size_t max_depth);
inline JsonResult<BucketMap> read_bucket_map_json(std::string_view text) {
  return read_bucket_map_json(text, kJsonMaxDepth);
}
// The export document (the import body).
JsonResult<BucketsExport> read_buckets_export_json(std::string_view text, std::size_t max_depth);
inline JsonResult<BucketsExport> read_buckets_export_json(std::string_view text) {
  return read_buckets_export_json(text, kJsonMaxDepth);
}
// A query request.
JsonResult<Query> read_query_json(std::string_view text, std::size_t max_depth);
inline JsonResult<Query> read_query_json(std::string_view text) {
  return read_query_json(text, kJsonMaxDepth);
}
// One time interval from a JSON string. A bad interval text logs the warning "ParseError"
// (target zv_models::timeinterval) and fails with an invalid value.
JsonResult<TimeInterval> read_time_interval_json(std::string_view text, std::size_t max_depth);
inline JsonResult<TimeInterval> read_time_interval_json(std::string_view text) {
  return read_time_interval_json(text, kJsonMaxDepth);
}
// The server's identity; "profile" defaults to "default".
JsonResult<Info> read_info_json(std::string_view text, std::size_t max_depth);
inline JsonResult<Info> read_info_json(std::string_view text) {
  return read_info_json(text, kJsonMaxDepth);
}

// Where read_event_list_lenient writes "Failed to parse event because '...', the event will be
// discarded" lines: standard error unless a program sets another stream once at start.
void set_discarded_event_stream(std::FILE* stream);

// {"id":…,"timestamp":…,"duration":…,"data":…} in this order; id null when none.
void write_event_json(std::string& out, const Event& e);
// The same object up to and including "data": (its data and closing brace follow), for writers
// that hold the data's text already in write_json's form.
void write_event_json_head(std::string& out, std::optional<int64_t> id, const DateTime& timestamp,
                           const Duration& duration);
// A JSON array of write_event_json objects in list order.
void write_event_list_json(std::string& out, std::span<const Event> events);
// The nine keys id, type, client, hostname, created, data, metadata, events, last_updated in this
// order; created and last_updated null when none; events null when none, else the Parsed events.
void write_bucket_json(std::string& out, const Bucket& b);
// {"start":…,"end":…}, each null when none.
void write_bucket_metadata_json(std::string& out, const BucketMetadata& m);
// One object, bucket id to write_bucket_json, ids in ascending order.
void write_bucket_map_json(std::string& out, const BucketMap& buckets);
// {"buckets":{…}} as write_bucket_map_json.
void write_buckets_export_json(std::string& out, const BucketsExport& e);
// {"hostname":…,"version":…,"testing":…,"profile":…,"device_id":…} in this order.
void write_info_json(std::string& out, const Info& info);
// {"timeperiods":[…],"query":[…]}, each period as its time_interval_to_string text.
void write_query_json(std::string& out, const Query& q);

// An event as a JSON value with the keys of write_event_json; being a sorted map it is written
// with the keys data, duration, id, timestamp.
Json event_to_json_value(const Event& e);
// The text of event_to_json_value's value, written without building it.
void write_event_json_sorted(std::string& out, const Event& e);

// Convenience forms returning a new string.
std::string event_to_json(const Event& e);
std::string bucket_to_json(const Bucket& b);
std::string info_to_json(const Info& info);

}  // namespace zv::models
