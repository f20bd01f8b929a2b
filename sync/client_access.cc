/*
 * Forwards the access operations to the blocking client and converts its errors to the form each
 * caller expects. Results pass through as_text where display text is enough; get_bucket and
 * create_bucket build datastore errors instead, so callers can test the kind. The adapter keeps no
 * state besides the client reference, and no call is retried here.
 */
#include "sync/client_access.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/text.h"

namespace zv::sync {

using client::ClientError;
using datastore::DatastoreError;

namespace {

constexpr const char *kAccessTarget = "zv_sync::accessmethod";

// Takes the result by value so that a large list of events can be moved out instead of copied. A
// void result has no value to move, hence the separate branch.
template <class T>
std::expected<T, SyncError> as_text(std::expected<T, ClientError> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

std::string_view kind_name(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::kBuilder:
      return "Builder";
    case ClientError::Kind::kRequest:
      return "Request";
    case ClientError::Kind::kRedirect:
      return "Redirect";
    case ClientError::Kind::kStatus:
      return "Status";
    case ClientError::Kind::kDecode:
      return "Decode";
    case ClientError::Kind::kBody:
      return "Body";
    case ClientError::Kind::kLocal:
      return "Local";
    case ClientError::Kind::kParse:
      // Leaves the switch for the shared return, so the function has a result on every path, and
      // the absence of a default label lets compilers warn about a kind that is not handled.
      break;
  }
  return "Parse";
}

}  // namespace

// Doubled braces are the format library's escape for literal ones. A missing status or URL prints
// as None, a present one as Some(404) or a quoted Some("..."). A parse error without a cause shows
// its detail instead, so the cause field does not come out empty while a detail exists.
std::string client_error_debug_text(const ClientError &error) {
  return fmt::format(
      "ClientError {{ kind: {}, status: {}, url: {}, cause: {} }}", kind_name(error.kind),
      error.status ? fmt::format("Some({})", *error.status) : "None",
      error.url ? "Some(" + platform::debug_quote(*error.url) + ")" : "None",
      platform::debug_quote(error.kind == ClientError::Kind::kParse && error.cause.empty()
                                ? error.detail
                                : error.cause));
}

std::string ClientAccess::fmt() const {
  return fmt::format("ZvClient(baseurl={})", client_.baseurl_text());
}

std::expected<models::BucketMap, SyncError> ClientAccess::get_buckets() const {
  return as_text(client_.get_buckets());
}

std::expected<models::Bucket, DatastoreError> ClientAccess::get_bucket(
    const std::string &bucket_id) const {
  auto bucket = client_.get_bucket(bucket_id);
  if (bucket) return std::move(*bucket);
  const ClientError &error = bucket.error();
  platform::logger(kAccessTarget)->warn("{}", client_error_debug_text(error));
  // The status is optional, and an empty one never equals 404, so a connection failure falls
  // through to the internal error. Only this branch lets a caller conclude that the bucket does
  // not exist.
  if (error.kind == ClientError::Kind::kStatus && error.status == 404) {
    return std::unexpected(DatastoreError::no_such_bucket(bucket_id));
  }
  return std::unexpected(DatastoreError::internal_error(
      fmt::format("Unexpected error fetching bucket {}: {}", bucket_id, error.text())));
}

// Every client failure becomes an internal error whatever its status, so callers can't learn from
// the kind why the creation was refused.
std::expected<void, DatastoreError> ClientAccess::create_bucket(
    const models::Bucket &bucket) const {
  auto created = client_.create_bucket(bucket);
  if (!created) return std::unexpected(DatastoreError::internal_error(created.error().text()));
  return {};
}

std::expected<std::vector<models::Event>, SyncError> ClientAccess::get_events(
    const std::string &bucket_id, std::optional<models::DateTime> start,
    std::optional<models::DateTime> end, std::optional<std::uint64_t> limit) const {
  // Asks for events unclipped, so one that crosses the start or end of the window keeps its full
  // duration.
  return as_text(client_.get_events_unclipped(bucket_id, start, end, limit));
}

std::expected<void, SyncError> ClientAccess::insert_events(
    const std::string &bucket_id, std::vector<models::Event> events) const {
  return as_text(client_.insert_events(bucket_id, events));
}

std::expected<std::int64_t, SyncError> ClientAccess::get_event_count(
    const std::string &bucket_id) const {
  return as_text(client_.get_event_count(bucket_id));
}

std::expected<void, SyncError> ClientAccess::heartbeat(const std::string &bucket_id,
                                                       models::Event event,
                                                       double pulsetime) const {
  auto sent = client_.heartbeat(bucket_id, event, pulsetime);
  if (!sent) return std::unexpected(client_error_debug_text(sent.error()));
  return {};
}

// Sends one request per id, in order, and stops at the first failure without undoing earlier
// deletions. With ids 1, 2, 3 and a failure at 2, event 1 is gone and 3 is never requested. An
// empty list sends nothing and succeeds.
std::expected<void, SyncError> ClientAccess::delete_events(
    const std::string &bucket_id, std::vector<std::int64_t> event_ids) const {
  for (std::int64_t id : event_ids) {
    if (auto deleted = client_.delete_event(bucket_id, id); !deleted) {
      return std::unexpected(deleted.error().text());
    }
  }
  return {};
}

}  // namespace zv::sync
