/*
 * Turns store errors, refused requests and unreadable JSON bodies into HTTP answers. Store errors
 * first become an HttpErrorJson, which to_response renders; body errors are logged and rendered
 * directly by refuse_body. Denials take two steps: mount_denial registers a route that gives the
 * answer, and deny later points a request at that route, so the path passed to both must be the
 * same.
 */
#include "server/endpoints/error_answers.h"

#include <fmt/format.h>

#include "models/json.h"
#include "platform/log.h"

namespace zv::server::endpoints {
namespace {

using datastore::DatastoreErrorKind;

auto framework_log() { return platform::logger("zv_server::http"); }

}  // namespace

HttpErrorJson datastore_error_to_http(datastore::DatastoreError error) {
  switch (error.kind) {
    case DatastoreErrorKind::NoSuchBucket:
      return {404, "The requested bucket '" + error.text() + "' does not exist"};
    // The message survives in the HttpErrorJson, but to_response leaves it out of the answer
    // because a 304 has no body.
    case DatastoreErrorKind::BucketAlreadyExists:
      return {304, "Bucket '" + error.text() + "' already exists"};
    case DatastoreErrorKind::NoSuchKey:
      return {404, "The requested key(s) '" + error.text() + "' do not exist"};
    case DatastoreErrorKind::MpscError:
      return {500, "Unexpected Mpsc error!"};
    case DatastoreErrorKind::InternalError:
    case DatastoreErrorKind::Uninitialized:
    case DatastoreErrorKind::OldDbVersion:
      return {500, error.text()};
    case DatastoreErrorKind::StoreFull:
      return {507, error.text()};
  }
  // Reached only if `kind` holds a value outside the cases above, which is then answered as an
  // internal error.
  return {500, error.text()};
}

http::Response to_response(HttpErrorJson error) {
  // HTTP allows no body in a 304, so that status skips default_error and gets only the content
  // type.
  if (error.status != 304) return http::default_error(error.status, error.text());
  http::Response r;
  r.status = error.status;
  r.set_header("Content-Type", "application/json");
  return r;
}

void mount_denial(http::Router& router, std::string_view path, std::uint16_t status,
                  std::string message) {
  // The handler owns its message because it outlives this call, and it copies the message for each
  // answer so that the next request finds it intact.
  http::Route denial{.name = "",
                     .method = "GET",
                     .path = "/",
                     .handler = [status, message = std::move(message)](
                                    http::Request&, const http::PathParams&) -> http::Outcome {
                       return to_response({status, message});
                     }};
  (void)router.mount(path, {std::move(denial)});
}

void deny(http::Request& request, std::string_view path) {
  // The denial route is mounted for GET alone, so a refused POST or DELETE must change its method
  // as well as its path to reach it.
  request.method = "GET";
  request.set_uri(path);
}

http::Response answer(std::expected<http::Response, HttpErrorJson> result) {
  if (!result) return to_response(std::move(result.error()));
  return std::move(*result);
}

namespace {

// A body refused before the route's own work: the warning line and the answer's message agree.
http::Response refuse_body(int status, std::string_view what, std::string_view reason) {
  std::string message = fmt::format("Data guard `Json<{}>` failed: {}.", what, reason);
  // The message is passed as an argument, not as the format, since braces in the reason would
  // otherwise be read as placeholders. It is logged before it is moved into the answer.
  framework_log()->warn("{}", message);
  return http::default_error(status, std::move(message));
}

}  // namespace

std::optional<http::Response> refuse_non_json(const http::Request& request, std::string_view what) {
  auto syntax = models::json_syntax_error(request.body);
  // No syntax error means the body is JSON, which leaves the caller to report a wrong shape
  // instead.
  if (!syntax) return std::nullopt;
  return refuse_body(400, what, "Parse(" + syntax->text() + ")");
}

http::Response refuse_shape(const models::JsonError& error, std::string_view what) {
  return refuse_body(422, what, error.text());
}

http::Response refuse_too_large(const models::JsonError& error, std::string_view what) {
  return refuse_body(413, what, error.text());
}

}  // namespace zv::server::endpoints
