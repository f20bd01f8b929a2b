/*
 * Builds the client errors and turns them into text. The factories only store the parts; text()
 * joins them when asked, starting from the phrase of the kind and appending the URL and the cause
 * where they apply. What a factory leaves unset therefore decides what the text leaves out.
 */
#include "client/client_error.h"

#include <fmt/format.h>

#include "platform/http_reason.h"

namespace zv::client {

std::string ClientError::text() const {
  std::string out;
  // There is no default case: a new kind without a case here would leave `out` empty.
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
      if (wording == Wording::kNotify) {
        out = fmt::format("error status {}", code);
        break;
      }
      // A missing status counts as 0 and so falls on the client side, printed as 000. An empty
      // reason is treated like none, and the standard phrase takes its place.
      out = code < 500 ? "HTTP status client error" : "HTTP status server error";
      out += fmt::format(
          " ({:03} {})", code,
          reason && !reason->empty() ? std::string_view(*reason) : standard_reason_phrase(code));
      break;
    }
    case Kind::kDecode:
      out = "error decoding response body";
      break;
    case Kind::kBody:
      out = "request or response body error";
      break;
    case Kind::kParse:
      out = fmt::format("could not parse get_event_count response: {}", detail);
      break;
    case Kind::kLocal:
      out = detail;
      break;
  }
  // Tested for every kind, so a kLocal text is `detail` alone only because local() sets no URL.
  if (url) out += fmt::format(" for url ({})", *url);
  if (wording == Wording::kNotify && !cause.empty()) out += fmt::format(": {}", cause);
  return out;
}

namespace {

// An error of a kind that carries no status, reason or URL.
ClientError plain_error(ClientError::Kind kind, std::string cause, std::string detail) {
  ClientError e;
  e.kind = kind;
  e.cause = std::move(cause);
  e.detail = std::move(detail);
  return e;
}

}  // namespace

ClientError ClientError::builder(std::string cause) {
  return plain_error(Kind::kBuilder, std::move(cause), {});
}

ClientError ClientError::decode(std::string cause) {
  return plain_error(Kind::kDecode, std::move(cause), {});
}

ClientError ClientError::parse(std::string detail) {
  return plain_error(Kind::kParse, {}, std::move(detail));
}

ClientError ClientError::local(std::string text) {
  return plain_error(Kind::kLocal, {}, std::move(text));
}

ClientError ClientError::notify(Kind kind, std::optional<std::string> url, std::string cause,
                                std::optional<uint16_t> status) {
  ClientError e;
  e.kind = kind;
  e.wording = Wording::kNotify;
  e.status = status;
  // An empty URL is stored as none, otherwise the text would end in "for url ()".
  if (url && !url->empty()) e.url = std::move(url);
  e.cause = std::move(cause);
  return e;
}

std::string ClientNewError::text() const {
  switch (kind) {
    case Kind::kUrl:
      return detail;
    case Kind::kHeaderValue:
      return "failed to parse header value";
    case Kind::kBuilder:
      return "builder error";
    case Kind::kLock:
      // Falls back to `detail` when the kind is kLock but no lock error was stored.
      return lock ? lock->text() : detail;
  }
  return detail;
}

std::string_view standard_reason_phrase(uint16_t code) {
  // The fallback is a string literal, so the returned view to it stays valid for the whole run.
  return platform::rfc9110_reason_phrase(code).value_or("<unknown status code>");
}

}  // namespace zv::client
