/*
 * Answers are built in memory here. Header lookups ignore ASCII case and scan the list in order.
 * The one-argument default_error fills in the status's own words and hands over to the
 * two-argument one, which wraps them in JSON through json_response.
 */
#include "http/response.h"

#include <algorithm>

#include "models/json.h"
#include "platform/ascii_case.h"
#include "platform/http_reason.h"

namespace zv::http {
namespace {

using platform::ascii_iequals;

}  // namespace

void Response::set_header(std::string_view name, std::string value) {
  // Removing first leaves a single entry for the name, whatever its case before. A replaced header
  // moves to the end of the list.
  remove_header(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // A header present with an empty value reads the same as an absent one; has_header tells them
    // apart.
    if (ascii_iequals(k, name)) return v;
  }
  return "";
}

bool Response::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii_iequals(h.first, name); });
}

Response json_response(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.set_header("Content-Type", "application/json");
  return r;
}

Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

std::string_view status_reason(int status) {
  // The server's own words where they predate RFC 9110's, and for WebDAV's 507.
  switch (status) {
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 507:
      return "Insufficient Storage";
    default:
      return platform::rfc9110_reason_phrase(status).value_or("Unknown");
  }
}

Response default_error(int status) {
  return default_error(status, std::string(status_reason(status)));
}

Response default_error(int status, std::string message) {
  std::string body = "{\"message\":";
  // The message may quote the request's path, so it is written as a JSON string: a raw quote in it
  // would end the string early.
  models::write_json_string(body, message);
  body += "}";
  return json_response(std::move(body), status);
}

}  // namespace zv::http
