/*
 * Checks ClientError::text() in both wordings with one table of errors and their expected texts.
 * REST errors that need a URL, status or reason are put together field by field in rest(); the
 * others come from the factories in ClientError.
 */
#include "client/client_error.h"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

using Kind = ClientError::Kind;

// Leaves `wording` at its default, the REST client's. The default cause "cut" is there to be
// absent: if text() showed the cause in REST wording, the first rows of the table would fail.
ClientError rest(Kind kind, std::optional<std::string> url, std::string cause = "cut",
                 std::optional<uint16_t> status = std::nullopt,
                 std::optional<std::string> reason = std::nullopt) {
  ClientError e;
  e.kind = kind;
  e.url = std::move(url);
  e.cause = std::move(cause);
  e.status = status;
  e.reason = std::move(reason);
  return e;
}

// Each client keeps its own words for the same kinds: the REST client never shows the cause, the
// notification client ends with it.
TEST(ClientError, EachClientKeepsItsOwnTexts) {
  const std::string u = "http://127.0.0.1:5600/api/0/info";
  struct Case {
    ClientError error;
    std::string text;
  };
  // The three REST status rows cover the choice of phrase: 404 without a reason gets the standard
  // one, 500 with "Oops" keeps the given one, and 599 has none and gets the placeholder. Among the
  // notification rows, the one with an empty URL must print no URL part, and the last, with an
  // empty cause, must not end in a colon.
  for (const Case& c : {
           Case{rest(Kind::kBuilder, std::nullopt), "builder error"},
           Case{rest(Kind::kRequest, u), "error sending request for url (" + u + ")"},
           Case{rest(Kind::kRedirect, u), "error following redirect for url (" + u + ")"},
           Case{rest(Kind::kStatus, u, "", 404),
                "HTTP status client error (404 Not Found) for url (" + u + ")"},
           Case{rest(Kind::kStatus, u, "", 500, "Oops"),
                "HTTP status server error (500 Oops) for url (" + u + ")"},
           Case{rest(Kind::kStatus, u, "", 599),
                "HTTP status server error (599 <unknown status code>) for url (" + u + ")"},
           Case{ClientError::decode("trailing characters"), "error decoding response body"},
           Case{ClientError::parse("invalid digit found in string"),
                "could not parse get_event_count response: invalid digit found in string"},
           Case{ClientError::local("Missing server hostname"), "Missing server hostname"},
           Case{ClientError::notify(Kind::kBuilder, u, "bad url"),
                "builder error for url (" + u + "): bad url"},
           Case{ClientError::notify(Kind::kRequest, u, "Couldn't connect to server"),
                "error sending request for url (" + u + "): Couldn't connect to server"},
           Case{ClientError::notify(Kind::kBody, std::nullopt, "cut short"),
                "request or response body error: cut short"},
           Case{ClientError::notify(Kind::kDecode, "", "EOF while parsing a value"),
                "error decoding response body: EOF while parsing a value"},
           Case{ClientError::notify(Kind::kStatus, u, "nope", 404),
                "error status 404 for url (" + u + "): nope"},
           Case{ClientError::notify(Kind::kDecode, std::nullopt, ""),
                "error decoding response body"},
       }) {
    // EXPECT lets the later rows run after a mismatch, and the two texts it prints identify the
    // row.
    EXPECT_EQ(c.error.text(), c.text);
  }
}

}  // namespace
}  // namespace zv::client
