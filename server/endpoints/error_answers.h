// The error answers of the API routes and the reading of their JSON bodies.
//
// An HttpErrorJson is a status and a message, answered as the JSON object {"message": ...} with
// "application/json" (304 carries no body). datastore_error_to_http maps the store's errors to
// their statuses and messages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "datastore/datastore.h"
#include "datastore/datastore_error.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "models/json_forms.h"

namespace zv::server::endpoints {

struct HttpErrorJson {
  std::uint16_t status = 500;
  std::string message;

  const std::string& text() const { return message; }
};

HttpErrorJson datastore_error_to_http(datastore::DatastoreError error);

http::Response to_response(HttpErrorJson error);

// The refusal of a request check (API key, Host header): mount_denial adds the GET route at
// `path` that answers `status` with `message` as its JSON answer; deny reroutes a request there.
void mount_denial(http::Router& router, std::string_view path, std::uint16_t status,
                  std::string message);
void deny(http::Request& request, std::string_view path);

// A route's result answered: the success response or the error's JSON answer.
http::Response answer(std::expected<http::Response, HttpErrorJson> result);

// Reads a JSON body for a route: a body that is no JSON text answers 400, JSON of the wrong shape
// 422, values that would not fit the memory a body may take 413 (the framework's answers, each a
// JSON {"message": ...} in the words of its warning line).
template <typename T>
std::expected<T, http::Response> read_json_body(const http::Request& request,
                                                models::JsonResult<T> (*reader)(std::string_view),
                                                std::string_view what);

// The shared part of read_json_body: 400 for a body that is not JSON text.
std::optional<http::Response> refuse_non_json(const http::Request& request, std::string_view what);
http::Response refuse_shape(const models::JsonError& error, std::string_view what);
http::Response refuse_too_large(const models::JsonError& error, std::string_view what);

template <typename T>
std::expected<T, http::Response> read_json_body(const http::Request& request,
                                                models::JsonResult<T> (*reader)(std::string_view),
                                                std::string_view what) {
  auto value = reader(request.body);
  if (value) return std::move(*value);
  if (value.error().too_large) return std::unexpected(refuse_too_large(value.error(), what));
  // Only a failed read tells a body that is no JSON text from one of the wrong shape.
  if (auto refused = refuse_non_json(request, what)) return std::unexpected(std::move(*refused));
  return std::unexpected(refuse_shape(value.error(), what));
}

}  // namespace zv::server::endpoints
