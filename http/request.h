// One HTTP request as the routes and the request hooks see it. The path is held as its list of
// segments, split at "/" with empty segments left out and each percent-decoded; this one view is
// what the router matches and what every check looks at, so no spelling of a path ("//api",
// "/%61pi") can reach a route while a check sees something else. A hook may rewrite the method
// and the whole URI (set_uri); the segments and the query follow.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::http {

// Header names compare without regard to ASCII case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One part of a multipart form.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// What the CORS layer decided for this request, read by its response step.
struct CorsDecision {
  bool admitted = false;   // a CORS request the settings admit
  bool preflight = false;  // an admitted preflight
  std::string origin;      // the Origin header as received
  std::string request_headers;
};

struct Request {
  std::string method;
  std::string uri;  // path and query as received, or as a hook rewrote it
  std::vector<std::string> segments;
  std::string raw_query;
  std::vector<std::pair<std::string, std::string>> query;  // decoded fields in order
  Headers headers;
  std::string body;
  std::vector<FormPart> parts;  // a multipart body, parts in order
  std::string remote_addr;
  CorsDecision cors;
  // Set by the server when the client has gone away while a slow answer was pending; work done
  // for the request may stop early. Absent for requests built by hand.
  std::shared_ptr<const std::atomic<bool>> client_gone;

  // Replaces path and query and re-derives the segments and the query fields.
  void set_uri(std::string_view uri);
  // The first value of a header, or none.
  std::optional<std::string> header(const std::string& name) const;
  // Whether the client has gone away (see client_gone).
  bool gone() const { return client_gone && client_gone->load(std::memory_order_relaxed); }
  // The media type of Content-Type, lower-cased and without parameters ("" when absent).
  std::string media_type() const;
};

// %XX decoding; a "%" not followed by two hex digits stays as it is. With `plus_as_space`, "+"
// becomes a blank (query fields).
std::string percent_decode(std::string_view text, bool plus_as_space);

// The decoded, non-empty segments of a path.
std::vector<std::string> split_path(std::string_view path);

// The decoded fields of a query string, in order; a field without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view query);

}  // namespace zv::http
