/*
 * Two routes, for JSON and for multipart forms, read an export document and hand it to the same
 * import. The import first goes through the whole document, dropping unreadable events and
 * refusing times the store cannot hold, and then works bucket by bucket. A new bucket gets its
 * events directly, while an existing one goes through a merge that fetches the stored events of
 * the same time span and inserts those not found among them. Events are moved along this path, so
 * a vector must not be read after it is handed on.
 */
#include "server/endpoints/import_routes.h"

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "models/json_forms.h"
#include "platform/log.h"
#include "server/endpoints/route_params.h"

namespace zv::server::endpoints {
namespace {

auto log() { return platform::logger("zv_server::endpoints::import"); }

// The set of seen events needs a single hashable value, so the key is flattened to text. The data
// comes last because it may hold ":" or "|" itself; the numbers before it cannot, so two different
// keys never give the same text.
std::string key_text(const EventDedupKey& key) {
  return std::to_string(key.timestamp.days) + ":" + std::to_string(key.timestamp.secs) + ":" +
         std::to_string(key.timestamp.nanos) + "|" + std::to_string(key.duration_nanos) + "|" +
         key.data;
}

// The events of a document entry that could be read, moved out without their ids; the others
// are logged.
std::vector<models::Event> readable_events(models::Bucket& bucket) {
  std::vector<models::Event> events;
  if (!bucket.events) return events;
  auto& inner = bucket.events->inner;
  events.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if (auto* e = std::get_if<models::Event>(&inner[i])) {
      events.push_back(std::move(*e));
      // The id is cleared on the moved event, since the entry in `inner` has already given up its
      // contents.
      events.back().id.reset();
    } else {
      log()->warn("Bucket '{}': event {} could not be read and is not imported", bucket.id, i);
    }
  }
  return events;
}

// Inserts those imported events that the bucket does not hold yet. Both sides are compared by the
// text of their dedup key, and an empty list returns before the span is computed, which needs a
// first event.
std::expected<void, HttpErrorJson> merge_into(const datastore::Datastore& datastore,
                                              const std::string& bucket_id,
                                              std::vector<models::Event> imported) {
  log()->info("Bucket '{}' already exists, merging events", bucket_id);
  if (imported.empty()) return {};
  // The span must cover every imported event, and the last to start need not be the last to end:
  // 10:00 for one hour and 10:30 for ten minutes give 10:00 to 11:00.
  models::DateTime start = imported.front().timestamp;
  models::DateTime end = models::event_end_time(imported.front());
  for (const models::Event& e : imported) {
    start = std::min(start, e.timestamp);
    end = std::max(end, models::event_end_time(e));
  }
  // The key compares start and duration exactly, so the stored events are needed uncut; one
  // trimmed to the span would no longer match its imported twin.
  auto stored = datastore.get_events_unclipped(bucket_id, start, end, std::nullopt);
  if (!stored) {
    return std::unexpected(HttpErrorJson{500, "Failed to fetch existing events for dedup in '" +
                                                  bucket_id +
                                                  "': " + datastore::to_string(stored.error())});
  }
  std::unordered_set<std::string> seen;
  for (const models::Event& e : *stored) {
    auto key = event_dedup_key(e);
    if (!key) return std::unexpected(std::move(key.error()));
    seen.insert(key_text(*key));
    // An export writes the duration as seconds in a double, and reading it back truncates the
    // product to nanoseconds, so this event may come back from this server's own export one
    // nanosecond short. That form is the same event too, or restoring an export would duplicate it.
    auto back = models::duration_nanos(
        models::duration_from_seconds(models::duration_to_seconds(e.duration)));
    // For a stored 130000 ns the round trip gives 129999 ns, and both keys go into the set. The
    // exact key is inserted first because this step overwrites its duration.
    if (back && *back != key->duration_nanos) {
      key->duration_nanos = *back;
      seen.insert(key_text(*key));
    }
  }
  std::vector<models::Event> remaining;
  for (models::Event& e : imported) {
    auto key = event_dedup_key(e);
    if (!key) return std::unexpected(std::move(key.error()));
    // Imported keys are not added to `seen`, so two equal events of one document are both inserted
    // when the store holds neither.
    if (!seen.contains(key_text(*key))) remaining.push_back(std::move(e));
  }
  if (remaining.empty()) return {};
  auto inserted = datastore.insert_events(bucket_id, std::move(remaining));
  if (!inserted) {
    std::string message = "Failed to merge events into existing bucket '" + bucket_id +
                          "': " + datastore::to_string(inserted.error());
    log()->warn("{}", message);
    return std::unexpected(HttpErrorJson{500, std::move(message)});
  }
  return {};
}

http::Outcome run_import(const ServerState& state, models::BucketsExport document) {
  auto done = import_buckets(state.datastore, std::move(document));
  if (!done) return to_response(std::move(done.error()));
  return http::empty_response(200);
}

// The first form key of a field name: "buckets.json" and "buckets[x]" fill `buckets`.
std::string_view first_key(std::string_view name) {
  // Without a "." or "[" the search gives npos, and the whole name is the key.
  return name.substr(0, name.find_first_of(".["));
}

}  // namespace

// The data is compared as JSON text, so the order of its keys does not matter, but 1 and 1.0 are
// different values. A duration that has no nanosecond count gives a 500.
std::expected<EventDedupKey, HttpErrorJson> event_dedup_key(const models::Event& event) {
  auto duration = models::duration_nanos(event.duration);
  if (!duration) {
    return std::unexpected(HttpErrorJson{500, "Failed to encode event duration for dedup"});
  }
  return EventDedupKey{event.timestamp, *duration, models::json_to_string(event.data)};
}

std::expected<void, HttpErrorJson> import_buckets(const datastore::Datastore& datastore,
                                                  models::BucketsExport document) {
  // Everything is checked before the store is called, so a refused document changes nothing.
  // Each bucket keeps only its readable events, without ids; they are moved, never copied.
  std::vector<models::Bucket*> buckets;
  // The pointers lead into `document`, which this function owns and does not add to or shrink, so
  // they stay valid through the second loop.
  buckets.reserve(document.buckets.size());
  for (auto& [key, bucket] : document.buckets) {
    // The id is filled in before the events are read, because the warnings about unreadable events
    // and the refusal message name the bucket by it.
    if (bucket.id.empty()) bucket.id = key;
    std::vector<models::Event> events = readable_events(bucket);
    for (const models::Event& e : events) {
      if (!event_fits_store(e) || !duration_fits_store(e)) {
        return std::unexpected(HttpErrorJson{
            400, "Bucket '" + bucket.id +
                     "' holds an event outside the time range the store can hold (the years "
                     "1678 to 2261)."});
      }
    }
    bucket.events = models::TryVec::from_events(std::move(events));
    buckets.push_back(&bucket);
  }
  for (models::Bucket* bucket : buckets) {
    // The bucket is made without its events, which then go to the store without a copy; a
    // bucket that exists, or that another client makes first, takes them by the merge.
    std::vector<models::Event> events;
    if (bucket->events) events = std::move(*bucket->events).take_inner();
    bucket->events.reset();
    auto created = datastore.create_bucket(*bucket);
    // A failed insert is turned into an error in `created`, so it shares the failure answer below
    // with a failed creation.
    if (created && !events.empty()) {
      if (auto inserted = datastore.insert_events(bucket->id, std::move(events)); !inserted) {
        created = std::unexpected(std::move(inserted.error()));
      }
    }
    if (created) continue;
    // The events are still intact here: they are moved to the store only after a successful
    // creation, and this error comes from a bucket that was not created.
    if (created.error().kind == datastore::DatastoreErrorKind::BucketAlreadyExists) {
      auto merged = merge_into(datastore, bucket->id, std::move(events));
      if (!merged) return merged;
      continue;
    }
    std::string message = "Failed to import bucket: " + datastore::to_string(created.error());
    log()->warn("{}", message);
    return std::unexpected(HttpErrorJson{500, std::move(message)});
  }
  return {};
}

// Both routes have the same method and path and differ in the body format, which decides between
// them. Each handler holds a share of the state, so it lives as long as the routes do.
std::vector<http::Route> import_routes(std::shared_ptr<const ServerState> state) {
  http::Route json{
      .name = "bucket_import_json",
      .method = "POST",
      .path = "/",
      .format = http::BodyFormat::kJson,
      .handler = [state](http::Request& request, const http::PathParams&) -> http::Outcome {
        auto document = read_json_body(request, models::read_buckets_export_json, "BucketsExport");
        if (!document) return std::move(document.error());
        return run_import(*state, std::move(*document));
      }};
  http::Route form{
      .name = "bucket_import_form",
      .method = "POST",
      .path = "/",
      .format = http::BodyFormat::kMultipart,
      .handler = [state](http::Request& request, const http::PathParams&) -> http::Outcome {
        // The first matching part is taken for good: if its content cannot be read, a later
        // `buckets` part is not tried.
        auto part = std::find_if(request.parts.begin(), request.parts.end(),
                                 [](const auto& p) { return first_key(p.name) == "buckets"; });
        auto framework = platform::logger("zv_server::http");
        if (part == request.parts.end()) {
          std::string message = "Data guard `Form<ImportForm>` failed: missing field `buckets`.";
          framework->warn("{}", message);
          return http::default_error(422, std::move(message));
        }
        auto document = models::read_buckets_export_json(part->content);
        if (!document) {
          std::string message =
              "Data guard `Form<ImportForm>` failed: " + document.error().text() + ".";
          framework->warn("{}", message);
          // A document over the reader's limits answers 413, and one that is malformed or has the
          // wrong shape answers 422.
          return http::default_error(document.error().too_large ? 413 : 422, std::move(message));
        }
        return run_import(*state, std::move(*document));
      }};
  return {std::move(json), std::move(form)};
}

}  // namespace zv::server::endpoints
