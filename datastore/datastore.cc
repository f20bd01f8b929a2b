/*
 * Gives callers a blocking interface to a datastore that runs in a worker. A call wraps its
 * arguments in a request, and exchange sends it together with a one-time reply channel and waits
 * for the answer. The expect helpers then unwrap the reply kind that belongs to the request, or
 * pass on the error. Errors from the channel and from the worker reach the caller as the same
 * type. Opening a datastore starts the worker, and close asks it to stop. A separate helper builds
 * the SQLite URI for reading a file without changing it.
 */
#include "datastore/datastore.h"

#include <fmt/format.h>

#include <type_traits>

#include "datastore/worker.h"
#include "platform/log.h"

namespace zv::datastore {

namespace {

// The log target used by close, so its messages appear under the worker's name.
constexpr const char* kWorkerTarget = "zv_datastore::worker";

// A reply of the wrong kind becomes an internal error that names what arrived, in the short form
// of response_to_string.
DatastoreError invalid_response(const DatastoreResponse& response) {
  return DatastoreError::internal_error(
      fmt::format("Invalid response: {}", response_to_string(response)));
}

// The payload of the expected reply kind, or the error the exchange or the worker gave.
template <class Expected>
std::expected<Expected, DatastoreError> expect(DatastoreReply reply) {
  // Errors go first, because the variant may be looked into only when the reply holds a response.
  // The payload is moved out, which spares a copy of long event lists.
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* payload = std::get_if<Expected>(&*reply)) return std::move(*payload);
  return std::unexpected(invalid_response(*reply));
}

// For requests whose success carries no data. A reply with data is an error here too, not silently
// accepted.
std::expected<void, DatastoreError> expect_empty(DatastoreReply reply) {
  auto empty = expect<response::Empty>(std::move(reply));
  if (!empty) return std::unexpected(std::move(empty.error()));
  return {};
}

}  // namespace

std::string read_only_uri(const std::string& path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    switch (c) {
      case '%':
        escaped += "%25";
        break;
      case '?':
        escaped += "%3F";
        break;
      case '#':
        escaped += "%23";
        break;
      default:
        escaped += c;
    }
  }
  // With immutable=1 SQLite takes no locks and does not look for changes, so the file must not be
  // modified while it is open this way. The query is appended after escaping, which keeps its own
  // '?' intact.
  constexpr const char* kQuery = "?mode=ro&immutable=1";
  // A path that begins with "//" would read as an authority after "file:"; an empty authority
  // in front keeps it a path.
  if (escaped.starts_with("//")) return "file://" + escaped + kQuery;
  // A relative path follows the scheme directly: "data.db" gives "file:data.db" plus the query.
  return "file:" + escaped + kQuery;
}

// Describes a response for error messages. Lists and maps are reduced to their size, so a reply
// with thousands of events still fits on one line; an export without a name hint reads
// "Export(None, File)".
std::string response_to_string(const DatastoreResponse& response) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, response::Export>) {
          return fmt::format("Export({}, File)",
                             r.name_hint ? "Some(" + debug_quote(*r.name_hint) + ")" : "None");
        } else if constexpr (std::is_same_v<T, response::Empty>) {
          return "Empty";
        } else if constexpr (std::is_same_v<T, response::Bucket>) {
          return fmt::format("Bucket({})", debug_quote(r.bucket.id));
        } else if constexpr (std::is_same_v<T, response::BucketMap>) {
          return fmt::format("BucketMap({} buckets)", r.buckets.size());
        } else if constexpr (std::is_same_v<T, response::Event>) {
          return fmt::format("Event({})", models::event_debug_text(r.event));
        } else if constexpr (std::is_same_v<T, response::EventList>) {
          return fmt::format("EventList({} events)", r.events.size());
        } else if constexpr (std::is_same_v<T, response::Count>) {
          return fmt::format("Count({})", r.count);
        } else if constexpr (std::is_same_v<T, response::KeyValue>) {
          return fmt::format("KeyValue({})", debug_quote(r.value));
        } else {
          // Reached by KeyValues, the kind not tested for above. A kind added to the variant needs
          // its own branch, or it lands here and compiles only if it has a matching values member.
          return fmt::format("KeyValues({} keys)", r.values.size());
        }
      },
      response);
}

// Starts the worker with default options; a failure to start is returned in place of a Datastore.
std::expected<Datastore, DatastoreError> Datastore::open_with_method(DatastoreMethod method,
                                                                     bool legacy_import) {
  return spawn_worker(std::move(method), legacy_import, WorkerOptions{});
}

// Shorthand for a datastore kept in a file at the given path.
std::expected<Datastore, DatastoreError> new_datastore(const std::string& path,
                                                       bool legacy_import) {
  return Datastore::open_with_method(DatastoreMethod::File(path), legacy_import);
}

// Sends one request and blocks until its answer is there. Each call makes its own reply channel,
// so answers to different callers cannot be mixed up.
DatastoreReply Datastore::exchange(DatastoreRequest request) const {
  auto [reply_sender, reply_receiver] = make_oneshot<DatastoreReply>(kReplyWait);
  // A failed send means that the request did not get to the worker, so nothing was done.
  if (!sender_.send(RequestMessage{std::move(request), std::move(reply_sender)})) {
    return std::unexpected(DatastoreError::internal_error(
        "Failed to send request, datastore worker is gone: SendError"));
  }
  // Two layers: the outer optional is empty when no answer came at all, while the inner value
  // holds the worker's own success or error. In the first case the request had been sent, so the
  // caller cannot tell whether it took effect.
  std::optional<DatastoreReply> reply = reply_receiver.recv();
  if (!reply) {
    return std::unexpected(DatastoreError::internal_error(
        "Failed to receive response, datastore worker died while handling request: RecvError"));
  }
  return std::move(*reply);
}

// The bucket is copied into the request and the reply is empty. A caller who needs the row id or
// the creation time that was filled in has to ask with get_bucket.
std::expected<void, DatastoreError> Datastore::create_bucket(const models::Bucket& bucket) const {
  return expect_empty(exchange(request::CreateBucket{bucket}));
}

std::expected<void, DatastoreError> Datastore::delete_bucket(const std::string& bucket_id) const {
  return expect_empty(exchange(request::DeleteBucket{bucket_id}));
}

std::expected<models::Bucket, DatastoreError> Datastore::get_bucket(
    const std::string& bucket_id) const {
  auto r = expect<response::Bucket>(exchange(request::GetBucket{bucket_id}));
  if (!r) return std::unexpected(std::move(r.error()));
  // The explicit move matters: a member of a local object is not moved automatically on return, so
  // without it the bucket would be copied. The other calls that return a payload do the same.
  return std::move(r->bucket);
}

std::expected<models::BucketMap, DatastoreError> Datastore::get_buckets() const {
  auto r = expect<response::BucketMap>(exchange(request::GetBuckets{}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->buckets);
}

// Copies the events into the request and leaves the caller's vector as it is.
std::expected<std::vector<models::Event>, DatastoreError> Datastore::insert_events(
    const std::string& bucket_id, const std::vector<models::Event>& events) const {
  auto r = expect<response::EventList>(exchange(request::InsertEvents{bucket_id, events}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->events);
}

// Chosen for temporaries and moved vectors. It hands the events over without a copy, which pays
// off for large batches.
std::expected<std::vector<models::Event>, DatastoreError> Datastore::insert_events(
    const std::string& bucket_id, std::vector<models::Event>&& events) const {
  auto r = expect<response::EventList>(
      exchange(request::InsertEvents{bucket_id, std::move(events)}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->events);
}

// The event returned is the one the worker answers with, which need not equal the one passed in.
// The pulsetime is handed on unchecked.
std::expected<models::Event, DatastoreError> Datastore::heartbeat(const std::string& bucket_id,
                                                                  models::Event heartbeat,
                                                                  double pulsetime) const {
  auto r = expect<response::Event>(
      exchange(request::Heartbeat{bucket_id, std::move(heartbeat), pulsetime}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->event);
}

// Expects the same reply kind as heartbeat, a single event.
std::expected<models::Event, DatastoreError> Datastore::get_event(const std::string& bucket_id,
                                                                  std::int64_t event_id) const {
  auto r = expect<response::Event>(exchange(request::GetEvent{bucket_id, event_id}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->event);
}

// Start, end and limit are independent, and an unset one is sent on as unset. This variant asks
// for clipped events; the next two ask for unclipped ones.
std::expected<std::vector<models::Event>, DatastoreError> Datastore::get_events(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  auto r = expect<response::EventList>(
      exchange(request::GetEvents{bucket_id, start, end, limit, /*unclipped=*/false}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->events);
}

// Sets times_only on top of unclipped, so callers should rely on the times of the returned events
// and not on their other content.
std::expected<std::vector<models::Event>, DatastoreError> Datastore::get_event_times(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  auto r = expect<response::EventList>(exchange(
      request::GetEvents{bucket_id, start, end, limit, /*unclipped=*/true, /*times_only=*/true}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->events);
}

// The same request as get_events except for the unclipped flag.
std::expected<std::vector<models::Event>, DatastoreError> Datastore::get_events_unclipped(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  auto r = expect<response::EventList>(
      exchange(request::GetEvents{bucket_id, start, end, limit, /*unclipped=*/true}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->events);
}

std::expected<std::int64_t, DatastoreError> Datastore::get_event_count(
    const std::string& bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end) const {
  auto r = expect<response::Count>(exchange(request::GetEventCount{bucket_id, start, end}));
  if (!r) return std::unexpected(std::move(r.error()));
  return r->count;
}

// Sends the count request with through_both set and no end. Unlike get_event_count, it offers the
// caller no way to give one.
std::expected<std::int64_t, DatastoreError> Datastore::count_through_both_indexes(
    const std::string& bucket_id, std::optional<models::DateTime> start) const {
  auto r = expect<response::Count>(
      exchange(request::GetEventCount{bucket_id, start, std::nullopt, /*through_both=*/true}));
  if (!r) return std::unexpected(std::move(r.error()));
  return r->count;
}

// The ids are taken by value so that they can be moved into the request. Success does not mean
// that each id existed: the SQL layer passes over ids that match no event in this bucket.
std::expected<void, DatastoreError> Datastore::delete_events_by_id(
    const std::string& bucket_id, std::vector<std::int64_t> event_ids) const {
  return expect_empty(exchange(request::DeleteEventsById{bucket_id, std::move(event_ids)}));
}

// Waits for the worker's reply like the other calls, so a commit that fails is reported here.
std::expected<void, DatastoreError> Datastore::force_commit() const {
  return expect_empty(exchange(request::ForceCommit{}));
}

// The pattern is passed on as given; matching it is left to the worker. The result is a map,
// whereas get_key_value returns one bare value.
std::expected<KeyValueMap, DatastoreError> Datastore::get_key_values(
    const std::string& pattern) const {
  auto r = expect<response::KeyValues>(exchange(request::GetKeyValues{pattern}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->values);
}

std::expected<std::string, DatastoreError> Datastore::get_key_value(const std::string& key) const {
  auto r = expect<response::KeyValue>(exchange(request::GetKeyValue{key}));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->value);
}

std::expected<void, DatastoreError> Datastore::set_key_value(const std::string& key,
                                                             const std::string& value) const {
  return expect_empty(exchange(request::SetKeyValue{key, value}));
}

std::expected<void, DatastoreError> Datastore::delete_key_value(const std::string& key) const {
  return expect_empty(exchange(request::DeleteKeyValue{key}));
}

std::expected<void, DatastoreError> Datastore::reload_privacy_filters() const {
  return expect_empty(exchange(request::ReloadPrivacyFilters{}));
}

// The file is handed to the worker and comes back in the reply next to an optional name hint. On
// an error the caller gets the error alone and no longer has the file.
std::expected<ExportResult, DatastoreError> Datastore::export_buckets(
    std::optional<std::string> bucket_id, ExportFile file) const {
  auto r =
      expect<response::Export>(exchange(request::Export{std::move(bucket_id), std::move(file)}));
  if (!r) return std::unexpected(std::move(r.error()));
  return ExportResult{std::move(r->name_hint), std::move(r->file)};
}

// Marks the datastore as closing before the Close request is sent, then waits for the answer. A
// failure is logged as a warning and also returned, so the caller can still react to it.
std::expected<void, DatastoreError> Datastore::close() const {
  platform::logger(kWorkerTarget)->info("Sending close request to database");
  begin_closing();
  auto result = expect_empty(exchange(request::Close{}));
  if (!result) {
    platform::logger(kWorkerTarget)->warn("Error closing database: {}", to_string(result.error()));
  }
  return result;
}

}  // namespace zv::datastore
