#include "client/client_error.h"

#include <fmt/format.h>

#include "platform/http_reason.h"

namespace zv::client {

std::string ClientError::text() const {
  std::string out;
  switch (kind) {
    case Kind::kBuilder:
      out = "builder error";
      break;
    case Kind::kRequest:
      out = "error sending request";
      break;
    case Kind::kRedirect:
      out = "error following redirect";
      break;
    case Kind::kStatus: {
      uint16_t code = status.value_or(0);
      out = code < 500 ? "HTTP status client error" : "HTTP status server error";
      out += fmt::format(
          " ({:03} {})", code,
          reason && !reason->empty() ? std::string_view(*reason) : standard_reason_phrase(code));
      break;
    }
    case Kind::kDecode:
      out = "error decoding response body";
      break;
    case Kind::kParse:
      out = fmt::format("could not parse get_event_count response: {}", detail);
      break;
    case Kind::kLocal:
      out = detail;
      break;
  }
  if (url) out += fmt::format(" for url ({})", *url);
  return out;
}

ClientError ClientError::builder(std::string cause) {
  ClientError e;
  e.kind = Kind::kBuilder;
  e.cause = std::move(cause);
  return e;
}

ClientError ClientError::decode(std::string cause) {
  ClientError e;
  e.kind = Kind::kDecode;
  e.cause = std::move(cause);
  return e;
}

ClientError ClientError::parse(std::string detail) {
  ClientError e;
  e.kind = Kind::kParse;
  e.detail = std::move(detail);
  return e;
}

ClientError ClientError::local(std::string text) {
  ClientError e;
  e.kind = Kind::kLocal;
  e.detail = std::move(text);
  return e;
}

std::string_view standard_reason_phrase(uint16_t code) {
  return platform::rfc9110_reason_phrase(code).value_or("<unknown status code>");
}

}  // namespace zv::client
