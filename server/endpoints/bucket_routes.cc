/*
 * Serves the HTTP routes for buckets and their events. A handler reads what it needs from path,
 * query and body, turns away input the store cannot hold, calls the datastore and converts the
 * result or the store's error into an answer. Malformed numbers and repeated query fields are
 * forwarded as 422, while bad date-times and values out of range get a logged 400 with a message.
 * Event lists leave through events_answer, whole when short and as a stream when long.
 * bucket_routes ties the handlers to their paths and gives them one shared ServerState.
 */
#include "server/endpoints/bucket_routes.h"

#include <cmath>
#include <variant>

#include "datastore/datastore_error.h"
#include "models/json_forms.h"
#include "platform/hostname.h"
#include "platform/log.h"
#include "platform/text.h"
#include "server/endpoints/error_answers.h"
#include "server/endpoints/export_download.h"
#include "server/endpoints/route_params.h"

namespace zv::server::endpoints {
namespace {

using http::BodyFormat;
using http::Forward;
using http::Outcome;
using http::PathParams;
using http::Request;
using http::Response;
using http::Route;
using Field = QueryField::State;
using platform::debug_quote;

auto log() { return platform::logger("zv_server::endpoints::bucket"); }

// Logs the message before moving it into the answer, so the 400 answers built through here each
// leave a warning with the same text the client sees.
HttpErrorJson refuse(std::string message) {
  log()->warn("{}", message);
  return {400, std::move(message)};
}

const char kOutOfRange[] =
    "An event lies outside the time range the store can hold (the years 1678 to 2261).";
const char kDurationOutOfRange[] =
    "An event's duration is too long: the store holds durations of up to about 292 years either "
    "way.";

// The 400 answer for an event the store cannot hold, if it is one.
std::optional<HttpErrorJson> refuse_unfit(const models::Event& e) {
  // The first failed check decides the message: an event whose duration and time are both out of
  // range is told about its duration.
  if (!duration_fits_store(e)) return refuse(kDurationOutOfRange);
  if (!event_fits_store(e)) return refuse(kOutOfRange);
  // The message reads *e.id, so this relies on event_id_fits_store accepting an event that has no
  // id.
  if (!event_id_fits_store(e.id)) return refuse(event_id_out_of_range(*e.id));
  return std::nullopt;
}

// Reads the event id of a path: 422 when it is no integer, 400 when the store cannot hold it.
std::expected<std::int64_t, Outcome> read_event_id(const PathParams& params) {
  // Both refusals travel as an Outcome, so a caller returns the error as it is, without asking
  // whether it is a forward or a finished response.
  auto event_id = parse_i64(params.get("event_id"));
  if (!event_id) return std::unexpected(Forward{422, "`event_id` is not a signed integer"});
  if (!event_id_fits_store(*event_id)) {
    return std::unexpected(to_response(refuse(event_id_out_of_range(*event_id))));
  }
  return *event_id;
}

// An event list's JSON array, written as it is sent, so that a long list's text is never held
// whole. Each event's data is let go once written; the list itself goes with the stream, after
// its last piece has been sent.
class EventListStream : public http::BodyStream {
 public:
  // The answer's first piece, `first`, written from the events before `next`.
  EventListStream(std::string first, std::vector<models::Event> events, size_t next)
      : first_(std::move(first)), events_(std::move(events)), next_(next) {}
  // Hands out first_ as it was made, then one new piece per call. The call that writes the last
  // event also closes the array and sets done_; the call after that returns false. `out` must come
  // in empty, because the swap hands its old content to first_ and write_some measures the piece
  // by its size.
  bool next(std::string& out) override {
    if (done_) return false;
    if (!first_.empty()) {
      out.swap(first_);  // leaves first_ empty, as `out` was
      return true;
    }
    // events_answer builds a stream only while events are left, so this call has at least one to
    // write.
    write_some(events_, next_, out);
    if (next_ == events_.size()) {
      out.push_back(']');
      done_ = true;
    }
    return true;
  }

  // Appends events from `next` on, each after a comma when it is not the first, until the piece
  // reaches http::kStreamPiece; moves `next` past them.
  static void write_some(std::vector<models::Event>& events, size_t& next, std::string& out) {
    // The size is tested before an event is written, not after. A piece can therefore pass
    // http::kStreamPiece by up to one event, and an event longer than a whole piece still goes out
    // instead of stalling the stream.
    for (; next < events.size() && out.size() < http::kStreamPiece; ++next) {
      // `next` counts from the start of the list, not of the piece, so a later piece opens with
      // its comma. Three events split after the first give "[e0" and then ",e1,e2]", which join
      // into one valid array.
      if (next > 0) out.push_back(',');
      models::write_event_json(out, events[next]);
      // After this the event cannot be written again with its data, so `next` must never be moved
      // back.
      events[next].data = models::Json();
    }
  }

 private:
  std::string first_;
  std::vector<models::Event> events_;
  // Index of the first event not yet written. It starts past those already in first_, so they are
  // not sent twice.
  size_t next_;
  bool done_ = false;
};

// The events as the JSON array write_event_list_json writes: a list whose text fits in one piece
// is answered whole, a longer one as a stream of pieces.
Response events_answer(std::vector<models::Event> events) {
  // An empty list skips the loop, and since 0 events are left of 0, it is answered whole as "[]".
  std::string first = "[";
  size_t next = 0;
  EventListStream::write_some(events, next, first);
  // The test is for events left, not for text length: a last event that carries the text past the
  // piece size still gives a whole answer.
  if (next == events.size()) {
    first.push_back(']');
    return http::json_response(std::move(first));
  }
  Response answer = http::json_response("");
  // From here the stream owns the list and the first piece. They must outlive this function,
  // because the remaining events are written only when the next pieces are asked for.
  answer.stream = std::make_shared<EventListStream>(std::move(first), std::move(events), next);
  return answer;
}

// Reads start or end: absent, a date-time, or the route's 400 answer.
std::expected<std::optional<models::DateTime>, HttpErrorJson> read_bound(const QueryField& field,
                                                                         std::string_view prefix) {
  // The caller must have refused a repeated field already, since any state other than absent is
  // read here as a single value. Absent gives an empty optional inside a successful result, which
  // is not an error.
  if (field.state == Field::kAbsent) return std::nullopt;
  auto parsed = models::datetime_parse_strict(field.value);
  if (!parsed) {
    return std::unexpected(refuse(std::string(prefix) + std::string(parsed.error().text())));
  }
  // A date-time can be well formed and still lie outside the store's range. It gets the same
  // prefix as a parse failure, with the parser's own out-of-range text.
  if (!fits_store(*parsed)) {
    return std::unexpected(refuse(
        std::string(prefix) +
        std::string(
            models::DateTimeParseFailure(models::DateTimeParseFailure::kOutOfRange).text())));
  }
  return *parsed;
}

// Reads `unclipped`: absent or "false" cuts the events to the window, "true" answers them as
// stored (the sync program copies whole events); any other value is the route's 400 answer.
std::expected<bool, HttpErrorJson> read_unclipped(const QueryField& field) {
  // The match is exact, so "True" or "1" is refused rather than taken for a boolean.
  if (field.state == Field::kAbsent || field.value == "false") return false;
  if (field.value == "true") return true;
  return std::unexpected(
      refuse("The unclipped value must be true or false, got " + debug_quote(field.value) + "."));
}

Outcome bucket_new(const ServerState& state, Request& request, const PathParams& params) {
  auto body = read_json_body(request, models::read_bucket_json, "Bucket");
  if (!body) return std::move(body.error());
  models::Bucket bucket = std::move(*body);
  const std::string& bucket_id = params.get("bucket_id");
  // The id in the path wins over the one in the body, so the bucket is created under the name the
  // request was addressed to.
  if (bucket.id != bucket_id) bucket.id = bucket_id;
  // "!local" stands for this machine: it is replaced by the server's own hostname, and the
  // server's device id is added to the bucket's data. If the hostname cannot be read, the request
  // ends with 500 before anything is stored.
  if (bucket.hostname == "!local") {
    auto host = platform::machine_hostname();
    if (!host) {
      log()->error("{}", host.error().text());
      return http::default_error(500);
    }
    bucket.hostname = *host;
    // The device id needs an object to sit in, so data of any other kind is replaced by an empty
    // object; data that is already an object is kept.
    if (!bucket.data.is_object()) bucket.data = models::Json::object();
    bucket.data["device_id"] = state.device_id;
  } else if (has_unicode_whitespace(bucket.hostname)) {
    // The whitespace rule stops only new buckets. If the bucket exists, control goes on to
    // create_bucket, so the client gets the store's own answer for a bucket that is already there
    // instead of a complaint about its hostname.
    auto existing = state.datastore.get_bucket(bucket.id);
    if (!existing) {
      // Only NoSuchBucket proves that the bucket is new. Any other failure is reported as itself,
      // not blamed on the hostname.
      if (existing.error().kind != datastore::DatastoreErrorKind::NoSuchBucket) {
        return to_response(datastore_error_to_http(std::move(existing.error())));
      }
      return to_response(refuse("Invalid hostname " + datastore::debug_quote(bucket.hostname) +
                                ": hostname may not contain whitespace"));
    }
  }
  if (bucket.events) {
    // Runs before create_bucket, so one unfit event refuses the request while no bucket has been
    // made. Elements that hold no event have nothing to check and are passed over.
    for (const models::TryParse& element : bucket.events->inner) {
      const auto* e = std::get_if<models::Event>(&element);
      if (e == nullptr) continue;
      if (auto refused = refuse_unfit(*e)) return to_response(std::move(*refused));
    }
  }
  auto created = state.datastore.create_bucket(bucket);
  if (!created) return to_response(datastore_error_to_http(std::move(created.error())));
  return http::empty_response(200);
}

// The order of the checks decides which error a client sees: repeated fields, then `limit`, then
// `start`, `end` and `unclipped`, and only then the store. With both a bad limit and a bad start,
// the answer is the 422 for the limit, not the 400 for the start.
Outcome bucket_events_get(const ServerState& state, Request& request, const PathParams& params) {
  QueryField start = query_field(request.query, "start");
  QueryField end = query_field(request.query, "end");
  QueryField limit = query_field(request.query, "limit");
  QueryField unclipped = query_field(request.query, "unclipped");
  // This must come first, because the readers below tell only absent from present and would take a
  // repeated field for a single one.
  if (start.state == Field::kRepeated || end.state == Field::kRepeated ||
      limit.state == Field::kRepeated || unclipped.state == Field::kRepeated) {
    return Forward{422, "a query field is repeated"};
  }
  // Stays empty when no limit is given, which is not the same as "limit=0": that reaches the store
  // as the number 0.
  std::optional<std::uint64_t> limit_value;
  if (limit.state == Field::kOnce) {
    limit_value = parse_u64(limit.value);
    if (!limit_value) return Forward{422, "`limit` is not an unsigned integer"};
  }
  auto start_value =
      read_bound(start, "Failed to parse starttime, datetime needs to be in rfc3339 format: ");
  if (!start_value) return to_response(std::move(start_value.error()));
  auto end_value =
      read_bound(end, "Failed to parse endtime, datetime needs to be in rfc3339 format: ");
  if (!end_value) return to_response(std::move(end_value.error()));
  auto as_stored = read_unclipped(unclipped);
  if (!as_stored) return to_response(std::move(as_stored.error()));
  const std::string& bucket_id = params.get("bucket_id");
  auto events =
      *as_stored
          ? state.datastore.get_events_unclipped(bucket_id, *start_value, *end_value, limit_value)
          : state.datastore.get_events(bucket_id, *start_value, *end_value, limit_value);
  if (!events) return to_response(datastore_error_to_http(std::move(events.error())));
  return events_answer(std::move(*events));
}

Outcome bucket_events_get_single(const ServerState& state, Request& request,
                                 const PathParams& params) {
  auto event_id = read_event_id(params);
  if (!event_id) return std::move(event_id.error());
  // The whole query is one optional unsigned integer, read and then ignored.
  if (request.query.size() > 1) return Forward{422, "the query is not one unsigned integer"};
  // Only the second half of the pair is parsed, whatever the first half says: "x=7" passes and
  // "x=y" gets 422.
  if (request.query.size() == 1 && !parse_u64(request.query[0].second)) {
    return Forward{422, "the query is not one unsigned integer"};
  }
  auto event = state.datastore.get_event(params.get("bucket_id"), *event_id);
  if (!event) return to_response(datastore_error_to_http(std::move(event.error())));
  return http::json_response(models::event_to_json(*event));
}

Outcome bucket_events_create(const ServerState& state, Request& request, const PathParams& params) {
  auto events = read_json_body(request, models::read_event_list_json, "Vec<Event>");
  if (!events) return std::move(events.error());
  // All events are checked before any is inserted, so one unfit event refuses the whole list and
  // nothing of it is stored.
  for (const models::Event& e : *events) {
    if (auto refused = refuse_unfit(e)) return to_response(std::move(*refused));
  }
  if (events->empty()) {
    // The store inserts nothing without looking at the bucket; an unknown one still answers 404.
    auto bucket = state.datastore.get_bucket(params.get("bucket_id"));
    if (!bucket) return to_response(datastore_error_to_http(std::move(bucket.error())));
  }
  auto inserted = state.datastore.insert_events(params.get("bucket_id"), *events);
  if (!inserted) return to_response(datastore_error_to_http(std::move(inserted.error())));
  // Answers with the events the store handed back, not with the list that was sent.
  return events_answer(std::move(*inserted));
}

// A pulsetime that is missing or no number is forwarded as 422 before the body is read. One that
// parses but is not finite gets its 400 only after the body has proved to be an event, so a bad
// body is reported first.
Outcome bucket_events_heartbeat(const ServerState& state, Request& request,
                                const PathParams& params) {
  QueryField pulse = query_field(request.query, "pulsetime");
  if (pulse.state == Field::kAbsent) return Forward{422, "`pulsetime` is missing"};
  auto pulsetime = parse_f64(pulse.value);
  if (!pulsetime) return Forward{422, "`pulsetime` is not a number"};
  auto event = read_json_body(request, models::read_event_json, "Event");
  if (!event) return std::move(event.error());
  // A double can also hold infinity or NaN, so a successful parse alone does not make the value
  // usable as a number of seconds.
  if (!std::isfinite(*pulsetime)) {
    return to_response(
        refuse("The pulsetime must be a finite number of seconds, got '" + pulse.value + "'."));
  }
  if (auto refused = refuse_unfit(*event)) return to_response(std::move(*refused));
  // The event is moved into the store and must not be used afterwards; the answer is built from
  // the event that comes back.
  auto merged = state.datastore.heartbeat(params.get("bucket_id"), std::move(*event), *pulsetime);
  if (!merged) return to_response(datastore_error_to_http(std::move(merged.error())));
  return http::json_response(models::event_to_json(*merged));
}

}  // namespace

// Paths are relative to wherever the list is mounted. Several routes share one path and differ
// only by method, such as GET, POST and DELETE on "/<bucket_id>", so a new route needs a pair of
// method and path of its own.
std::vector<http::Route> bucket_routes(std::shared_ptr<const ServerState> state) {
  // Turns a plain function that takes the state into a route handler. Each handler holds its own
  // shared_ptr, so the state stays alive as long as any route does, and the functions can take it
  // by reference.
  auto with_state = [state](Outcome (*f)(const ServerState&, Request&, const PathParams&)) {
    return [state, f](Request& r, const PathParams& p) { return f(*state, r, p); };
  };
  std::vector<Route> routes;
  routes.push_back(Route{.name = "buckets_get",
                         .method = "GET",
                         .path = "/",
                         .format = BodyFormat::kNone,
                         .handler = [state](Request&, const PathParams&) -> Outcome {
                           auto buckets = state->datastore.get_buckets();
                           if (!buckets) {
                             return to_response(
                                 datastore_error_to_http(std::move(buckets.error())));
                           }
                           std::string body;
                           models::write_bucket_map_json(body, *buckets);
                           return http::json_response(std::move(body));
                         }});
  routes.push_back(Route{.name = "bucket_new",
                         .method = "POST",
                         .path = "/<bucket_id>",
                         .format = BodyFormat::kJson,
                         .handler = with_state(bucket_new)});
  routes.push_back(Route{.name = "bucket_events_get",
                         .method = "GET",
                         .path = "/<bucket_id>/events",
                         .format = BodyFormat::kNone,
                         .handler = with_state(bucket_events_get)});
  routes.push_back(Route{.name = "bucket_events_get_single",
                         .method = "GET",
                         .path = "/<bucket_id>/events/<event_id>",
                         .format = BodyFormat::kNone,
                         .handler = with_state(bucket_events_get_single)});
  routes.push_back(Route{.name = "bucket_events_create",
                         .method = "POST",
                         .path = "/<bucket_id>/events",
                         .format = BodyFormat::kJson,
                         .handler = with_state(bucket_events_create)});
  routes.push_back(Route{.name = "bucket_events_heartbeat",
                         .method = "POST",
                         .path = "/<bucket_id>/heartbeat",
                         .format = BodyFormat::kJson,
                         .handler = with_state(bucket_events_heartbeat)});
  // "count" also fits the "<event_id>" of the single event route, where read_event_id would answer
  // 422 because it is no integer. This route therefore depends on the router preferring the
  // literal segment.
  routes.push_back(Route{.name = "bucket_event_count",
                         .method = "GET",
                         .path = "/<bucket_id>/events/count",
                         .format = BodyFormat::kNone,
                         .handler = [state](Request&, const PathParams& p) -> Outcome {
                           // The request is not looked at, so a `start` or `end` in the query does
                           // not narrow the count.
                           auto count = state->datastore.get_event_count(
                               p.get("bucket_id"), std::nullopt, std::nullopt);
                           if (!count) {
                             return to_response(datastore_error_to_http(std::move(count.error())));
                           }
                           return http::json_response(std::to_string(*count));
                         }});
  routes.push_back(
      Route{.name = "bucket_events_delete_by_id",
            .method = "DELETE",
            .path = "/<bucket_id>/events/<event_id>",
            .format = BodyFormat::kNone,
            .handler = [state](Request&, const PathParams& p) -> Outcome {
              // Shares read_event_id with the single event route, so a bad id gets the same 422 or
              // 400 whether the event is read or deleted.
              auto event_id = read_event_id(p);
              if (!event_id) return std::move(event_id.error());
              auto deleted = state->datastore.delete_events_by_id(p.get("bucket_id"), {*event_id});
              if (!deleted) {
                return to_response(datastore_error_to_http(std::move(deleted.error())));
              }
              return http::empty_response(200);
            }});
  routes.push_back(Route{.name = "bucket_export",
                         .method = "GET",
                         .path = "/<bucket_id>/export",
                         .format = BodyFormat::kNone,
                         .handler = [state](Request& request, const PathParams& p) -> Outcome {
                           // Whether the export failed is known before any answer is made, so an
                           // error can still go out with its own status instead of a broken
                           // download.
                           auto download = export_to_file(state->datastore, p.get("bucket_id"),
                                                          request.client_gone);
                           if (!download) return to_response(std::move(download.error()));
                           return to_response(std::move(*download));
                         }});
  routes.push_back(Route{.name = "bucket_delete",
                         .method = "DELETE",
                         .path = "/<bucket_id>",
                         .format = BodyFormat::kNone,
                         .handler = [state](Request&, const PathParams& p) -> Outcome {
                           auto deleted = state->datastore.delete_bucket(p.get("bucket_id"));
                           if (!deleted) {
                             return to_response(
                                 datastore_error_to_http(std::move(deleted.error())));
                           }
                           return http::empty_response(200);
                         }});
  routes.push_back(Route{.name = "bucket_get",
                         .method = "GET",
                         .path = "/<bucket_id>",
                         .format = BodyFormat::kNone,
                         .handler = [state](Request&, const PathParams& p) -> Outcome {
                           auto bucket = state->datastore.get_bucket(p.get("bucket_id"));
                           if (!bucket) {
                             return to_response(datastore_error_to_http(std::move(bucket.error())));
                           }
                           return http::json_response(models::bucket_to_json(*bucket));
                         }});
  return routes;
}

}  // namespace zv::server::endpoints
