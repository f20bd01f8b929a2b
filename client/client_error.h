// ClientError, the error of every request of both HTTP clients (the REST client and the
// notification program's); ClientNewError, why a client could not be built. text() is what callers
// print, log and store, in the words of the client that failed (`wording`):
// - the REST client's: the kind's text, then " for url (URL)" when a URL is known, for example
//   "HTTP status client error (404 Not Found) for url (http://127.0.0.1:5600/api/0/buckets/x)";
//   the cause is kept for diagnostics only;
// - the notification client's: the kind's short text (a status as "error status {code}"), then
//   " for url (URL)" when a URL is known, then ": " and the cause when there is one.
// The text never holds a header value, so the API key cannot reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/single_instance.h"

namespace zv::client {

struct ClientError {
  // Whose words text() uses: the REST client's or the notification client's.
  enum class Wording { kRest, kNotify };
  enum class Kind {
    kBuilder,   // the URL or the body could not be built; nothing was sent
    kRequest,   // sending failed: no connection, time-out, broken connection, protocol error
    kRedirect,  // the redirects could not be followed (too many, or to a refused scheme)
    kStatus,    // the answer's status is 400 to 599 (the notification client: an error answer,
                // the server's message as the cause)
    kDecode,    // the body could not be read, or is not the expected JSON
    kBody,      // notification client: the body could not be read to its end
    kParse,     // the event count is not a signed 64-bit decimal integer
    kLocal,     // a step of the client's own that sends nothing (the base URL, the wait for the
                // server, a query text); text() is `detail` alone
  };
  Kind kind = Kind::kBuilder;
  Wording wording = Wording::kRest;
  std::optional<uint16_t> status;     // kStatus only
  std::optional<std::string> reason;  // kStatus only, when the answer gave one
  std::optional<std::string> url;  // kRequest, kRedirect, kStatus (notification client: kBuilder)
  std::string detail;              // kParse: why the count text is no integer; kLocal: the text
  std::string cause;  // the underlying failure; in text() only in the notification client's words

  std::string text() const;

  static ClientError builder(std::string cause);
  static ClientError decode(std::string cause);
  static ClientError parse(std::string detail);
  static ClientError local(std::string text);
  // An error of the notification client; `status` for kStatus only.
  static ClientError notify(Kind kind, std::optional<std::string> url, std::string cause,
                            std::optional<uint16_t> status = std::nullopt);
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
  std::string detail;                       // kUrl: the URL parser's or the host check's text
  std::optional<SingleInstanceError> lock;  // kLock only

  std::string text() const;
};

// The reason phrase RFC 9110 gives a status code, or "<unknown status code>".
std::string_view standard_reason_phrase(uint16_t code);

}  // namespace zv::client
