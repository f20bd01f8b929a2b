// ClientError, the error of every REST operation of the client; ClientNewError, why a client
// could not be built. Its text is what callers print,
// log and store: the kind's text, then " for url (URL)" when a URL is known, for example
// "HTTP status client error (404 Not Found) for url (http://127.0.0.1:5600/api/0/buckets/x)".
// The text never holds a header value, so the API key cannot reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/single_instance.h"

namespace zv::client {

struct ClientError {
  enum class Kind {
    kBuilder,   // the URL or the body could not be built; nothing was sent
    kRequest,   // sending failed: no connection, time-out, broken connection, protocol error
    kRedirect,  // the redirects could not be followed (too many, or to a refused scheme)
    kStatus,    // the answer's status is 400 to 599
    kDecode,    // the body could not be read, or is not the expected JSON
    kParse,     // the event count is not a signed 64-bit decimal integer
    kLocal,     // a step of the client's own that sends nothing (the base URL, the wait for the
                // server, a query text); text() is `detail` alone
  };
  Kind kind = Kind::kBuilder;
  std::optional<uint16_t> status;     // kStatus only
  std::optional<std::string> reason;  // kStatus only, when the answer gave one
  std::optional<std::string> url;     // kRequest, kRedirect, kStatus
  std::string detail;                 // kParse: why the count text is no integer; kLocal: the text
  std::string cause;                  // the underlying failure, for diagnostics; not in text()

  std::string text() const;

  static ClientError builder(std::string cause);
  static ClientError decode(std::string cause);
  static ClientError parse(std::string detail);
  static ClientError local(std::string text);
};

// Why a client could not be built, for both clients (the REST client and the notification
// program's); text() is meant for the user.
struct ClientNewError {
  enum class Kind {
    kUrl,          // the host and port form no valid URL, or the host is no host alone
    kHeaderValue,  // the API key holds a control byte other than tab
    kBuilder,      // the HTTP client could not be built
    kLock,         // the single-instance lock (see `lock`)
  };
  Kind kind = Kind::kUrl;
  std::string message;                      // kUrl: the URL parser's or the host check's text
  std::optional<SingleInstanceError> lock;  // kLock only

  std::string text() const;
};

// The reason phrase RFC 9110 gives a status code, or "<unknown status code>".
std::string_view standard_reason_phrase(uint16_t code);

}  // namespace zv::client
